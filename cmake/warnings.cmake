# The warnings everything of ours is compiled with, included by each project
# of the tree (the tsan and fuzz builds, the judge built on its own).  They
# stop the build only with CMAKE_COMPILE_WARNING_AS_ERROR on, as CI sets it:
# a newer compiler's new warning must not break a user's build or the
# Debian packages.
option(CMAKE_COMPILE_WARNING_AS_ERROR "Stop the build at any compiler warning" OFF)
add_compile_options(-Wall -Wextra)
