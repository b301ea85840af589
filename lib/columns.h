// The help as a terminal shows it: paragraphs wrapped to 79 columns, and
// options and commands in two columns, from the rows of options.h.
#pragma once

#include "options.h"

#include <cstddef>
#include <string>

namespace tessivo {

// The text in lines of at most 79 characters: the first after `first`,
// every other after `indent` spaces.
std::string wrapped(const std::string &text, const std::string &first = {}, std::size_t indent = 0);

// A name and its text in two columns, the name on a line of its own when it
// reaches into the text's.
std::string entry(const std::string &name, const std::string &text);

// "-h, --help" or "--device PATH", as the options' column shows it.
std::string optionName(const Option &option);

// "[--device PATH]", as a usage line shows it.
std::string optionUsage(const Option &option);

// The options' column, each row once.
std::string optionEntries(const std::vector<const Option *> &options);

// Words as a text lists them: "a, b and c" with between ", " and last " and ".
std::string listed(const Words &words, const std::string &between, const std::string &last);

} // namespace tessivo
