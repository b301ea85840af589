#include "error.h"

namespace tessivo {

int reportFailure(std::FILE *err, const char *program, const std::exception &error) {
    std::fprintf(err, "%s: %s\n", program, error.what());
    std::fflush(err);
    const auto *own = dynamic_cast<const Error *>(&error);
    return own ? own->status() : kFailed;
}

} // namespace tessivo
