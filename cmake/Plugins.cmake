# Code that goes into a plug-in: hidden by default, position independent.
function(oxel_plugin_code target)
    set_target_properties(${target} PROPERTIES
        CXX_VISIBILITY_PRESET hidden
        VISIBILITY_INLINES_HIDDEN ON
        POSITION_INDEPENDENT_CODE ON)
endfunction()

# OAuth client identifiers and secrets are supplied by the packager at build
# time; the defaults are placeholders of the right form only, with which no
# real service signs anyone in. plugin-host says so when a plug-in holds one.
set(OXEL_PLACEHOLDER_YADISK_ID "0123456789abcdef0123456789abcdef")
set(OXEL_PLACEHOLDER_ONEDRIVE_ID "00000000-0000-4000-8000-000000000000")
set(OXEL_PLACEHOLDER_GDRIVE_ID "0000000000000-00000000000000000000000000000000.apps.googleusercontent.com")
set(OXEL_PLACEHOLDER_DROPBOX_ID "placeholderapp1")
set(OXEL_PLACEHOLDER_DROPBOX_BIZ_ID "placeholderbiz1")
set(YADISK_CLIENT_ID "${OXEL_PLACEHOLDER_YADISK_ID}" CACHE STRING "Yandex Disk OAuth client id")
set(YADISK_CLIENT_SECRET "fedcba9876543210fedcba9876543210" CACHE STRING "Yandex Disk OAuth client secret")
set(ONEDRIVE_CLIENT_ID "${OXEL_PLACEHOLDER_ONEDRIVE_ID}" CACHE STRING "OneDrive (both deliverables) OAuth client id")
set(ONEDRIVE_CLIENT_SECRET "PlaceholderSecret000000" CACHE STRING "OneDrive (both deliverables) OAuth client secret")
set(GDRIVE_CLIENT_ID "${OXEL_PLACEHOLDER_GDRIVE_ID}" CACHE STRING "Google Drive OAuth client id")
set(GDRIVE_CLIENT_SECRET "PlaceholderSecret0000000" CACHE STRING "Google Drive OAuth client secret")
set(DROPBOX_CLIENT_ID "${OXEL_PLACEHOLDER_DROPBOX_ID}" CACHE STRING "Dropbox OAuth client id")
set(DROPBOX_CLIENT_SECRET "placeholdersec1" CACHE STRING "Dropbox OAuth client secret")
set(DROPBOX_BIZ_CLIENT_ID "${OXEL_PLACEHOLDER_DROPBOX_BIZ_ID}" CACHE STRING "Dropbox Business OAuth client id")
set(DROPBOX_BIZ_CLIENT_SECRET "placeholderbiz2" CACHE STRING "Dropbox Business OAuth client secret")
# For plugin-host: the placeholders' identifiers, "|" between them.
string(JOIN "|" OXEL_PLACEHOLDER_CLIENT_IDS ${OXEL_PLACEHOLDER_YADISK_ID} ${OXEL_PLACEHOLDER_ONEDRIVE_ID}
    ${OXEL_PLACEHOLDER_GDRIVE_ID} ${OXEL_PLACEHOLDER_DROPBOX_ID} ${OXEL_PLACEHOLDER_DROPBOX_BIZ_ID})

set_property(GLOBAL PROPERTY OXEL_PLUGINS "")

# One deliverable: a module that exports exactly the three entry points and
# finds libOxelLib in the folder above its own.
function(oxel_add_plugin target)
    cmake_parse_arguments(P "TEST_ONLY" "OAUTH_PREFIX;OUTPUT_DIR" "SOURCES;LIBRARIES" ${ARGN})
    if(NOT P_OUTPUT_DIR)
        set(P_OUTPUT_DIR ${OXEL_PLUGIN_DIR})
    endif()
    add_library(${target} MODULE ${P_SOURCES})
    target_link_libraries(${target} PRIVATE oxel_frame OxelLib ${P_LIBRARIES})
    oxel_plugin_code(${target})
    set_target_properties(${target} PROPERTIES
        PREFIX ""
        LIBRARY_OUTPUT_DIRECTORY ${P_OUTPUT_DIR}
        BUILD_WITH_INSTALL_RPATH ON
        INSTALL_RPATH "\$ORIGIN/../"
        LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/exports.map)
    target_link_options(${target} PRIVATE
        "-Wl,--version-script=${PROJECT_SOURCE_DIR}/cmake/exports.map"
        "-Wl,--exclude-libs,ALL")
    if(NOT OXEL_SANITIZE)
        # Sanitizer runtimes are resolved from the executable, so only a
        # plain build can insist on a fully resolved module.
        target_link_options(${target} PRIVATE "-Wl,--no-undefined")
    endif()
    if(P_OAUTH_PREFIX)
        target_compile_definitions(${target} PRIVATE
            OXEL_CLIENT_ID="${${P_OAUTH_PREFIX}_CLIENT_ID}"
            OXEL_CLIENT_SECRET="${${P_OAUTH_PREFIX}_CLIENT_SECRET}")
    endif()
    if(NOT P_TEST_ONLY)
        install(TARGETS ${target} LIBRARY DESTINATION ${OXEL_INSTALL_PLUGINDIR} COMPONENT runtime)
        set_property(GLOBAL APPEND PROPERTY OXEL_PLUGINS ${target})
    endif()
endfunction()
