// The names a misspelt word was probably meant to be, for "did you mean".
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tessivo {

// Edits from one word to the other: a letter put in, left out, changed, or
// two neighbours swapped (optimal string alignment).
int editDistance(std::string_view a, std::string_view b);

// The names nearest to word, in their order, when they are near enough to
// be a slip: about one edit in three letters of the shorter. key, when
// given, is applied to both sides before they are compared.
std::vector<std::string> nearestNames(std::string_view word, const std::vector<std::string> &names,
                                      std::string (*key)(std::string_view) = nullptr);

// "; did you mean a or b?", or nothing when no name is near.
std::string didYouMean(std::string_view word, const std::vector<std::string> &names,
                       std::string (*key)(std::string_view) = nullptr);

} // namespace tessivo
