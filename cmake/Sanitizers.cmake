# Programs built with a sanitizer meet reports from inside the REST SDK and
# OpenSSL (each explained in tests/common/*-cpprest.supp). Linking this in
# makes a program find those suppressions without any environment set up.
add_library(oxel_sanitizer_defaults OBJECT ${PROJECT_SOURCE_DIR}/tests/common/SanitizerDefaults.cpp)
target_compile_definitions(oxel_sanitizer_defaults PRIVATE
    OXEL_SUPPRESSIONS_DIR="${PROJECT_SOURCE_DIR}/tests/common")

# For test programs: always (harmless without a sanitizer runtime). For
# installable programs: only in sanitizer builds, so that a release binary
# names no source folder.
function(oxel_sanitizer_defaults target)
    if(OXEL_SANITIZE OR NOT ARGN STREQUAL "INSTALLED")
        target_link_libraries(${target} PRIVATE oxel_sanitizer_defaults)
    endif()
endfunction()
