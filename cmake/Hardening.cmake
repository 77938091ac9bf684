# The hardening a Debian package is built with (what dpkg-buildflags gives
# with bindnow, and the stack-clash and control-flow protection of newer
# Debian releases): checked buffer functions where the compiler optimises,
# stack protection, and relocations resolved at load time and then made
# read-only. Sanitizer builds go without: the checked functions bypass
# their interceptors, and such a build is never shipped.
if(NOT OXEL_SANITIZE)
    add_compile_options(-fstack-protector-strong -fstack-clash-protection -fcf-protection)
    # Without optimisation the checks do nothing and glibc warns of it.
    add_compile_definitions($<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
    add_link_options(LINKER:-z,relro LINKER:-z,now)
endif()
