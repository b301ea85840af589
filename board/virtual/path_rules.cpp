#include "path_rules.h"

#include <pwd.h>

namespace {

std::string user_name(uid_t uid) {
    if (const passwd *pw = getpwuid(uid))
        return pw->pw_name;
    return "uid " + std::to_string(uid);
}

} // namespace

std::string open_to_others(const struct stat &st, uid_t user) {
    if (st.st_uid != 0 && st.st_uid != user)
        return "belongs to " + user_name(st.st_uid);
    if (S_ISDIR(st.st_mode) && (st.st_mode & (S_IWGRP | S_IWOTH)) && !(st.st_mode & S_ISVTX))
        return "can be written by other users";
    return {};
}

std::string refusal(const std::string &given, const std::string &what, const std::string &why) {
    return "cannot serve " + given + ": " + what + " " + why +
           " (the board serves only a path no other user can change)";
}
