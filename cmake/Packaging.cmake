# What an integrator builds against, and the two Debian packages:
# oxel-plugins (host, plug-ins, library, manual page, documentation) and
# oxel-plugins-dev (headers, CMake package, the integration example).

set(OXEL_RUNTIME_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/oxel-plugins)
set(OXEL_DEV_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/oxel-plugins-dev)

# Headers: the support library's (installed with it) and the storage
# interface's, side by side under include/oxel-plugins.
install(FILES
    ${PROJECT_SOURCE_DIR}/frame/include/frame/StorageInterface.h
    ${PROJECT_SOURCE_DIR}/frame/include/frame/HostInterfaces.h
    ${PROJECT_SOURCE_DIR}/frame/include/frame/PluginInfo.h
    ${PROJECT_SOURCE_DIR}/frame/include/frame/ResultCodes.h
    ${PROJECT_SOURCE_DIR}/frame/include/frame/EntryPoints.h
    ${PROJECT_SOURCE_DIR}/frame/include/frame/PluginLibrary.h
    DESTINATION ${OXEL_INSTALL_INCLUDEDIR}/frame COMPONENT dev)

# find_package(OxelPlugins): the target OxelPlugins::OxelLib (headers
# included, and the run path to libOxelLib's private folder) and
# OxelPlugins_PLUGIN_DIR, the installed plug-ins' folder.
include(CMakePackageConfigHelpers)
set(OXEL_CONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/OxelPlugins)
install(EXPORT OxelPluginsTargets NAMESPACE OxelPlugins:: DESTINATION ${OXEL_CONFIG_DIR} COMPONENT dev)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/OxelPluginsConfig.cmake.in
    ${CMAKE_BINARY_DIR}/OxelPluginsConfig.cmake
    INSTALL_DESTINATION ${OXEL_CONFIG_DIR}
    PATH_VARS OXEL_INSTALL_PLUGINDIR OXEL_INSTALL_LIBDIR)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/OxelPluginsConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/OxelPluginsConfig.cmake ${CMAKE_BINARY_DIR}/OxelPluginsConfigVersion.cmake
    DESTINATION ${OXEL_CONFIG_DIR} COMPONENT dev)

# The package version is the changelog's newest entry; its upstream part
# must be the project's.
set(OXEL_DEBIAN_DIR ${PROJECT_SOURCE_DIR}/packaging/debian)
file(STRINGS ${OXEL_DEBIAN_DIR}/changelog OXEL_CHANGELOG_TOP LIMIT_COUNT 1)
if(NOT OXEL_CHANGELOG_TOP MATCHES "^oxel-plugins \\(([0-9.]+)-([0-9]+)\\) ")
    message(FATAL_ERROR "packaging/debian/changelog: the first line names no version: ${OXEL_CHANGELOG_TOP}")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
    message(FATAL_ERROR "packaging/debian/changelog is at ${CMAKE_MATCH_1}, the project at ${PROJECT_VERSION}")
endif()
set(OXEL_DEBIAN_REVISION ${CMAKE_MATCH_2})

# Each package's documentation folder holds the copyright file and the
# changelog, compressed as Debian's tools do (no name or time in the gzip
# header, best compression).
set(OXEL_CHANGELOG_GZ ${CMAKE_BINARY_DIR}/packaging/changelog.Debian.gz)
add_custom_command(OUTPUT ${OXEL_CHANGELOG_GZ}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
    COMMAND gzip -n -9 -c ${OXEL_DEBIAN_DIR}/changelog > ${OXEL_CHANGELOG_GZ}
    DEPENDS ${OXEL_DEBIAN_DIR}/changelog
    COMMENT "Compressed Debian changelog")
add_custom_target(oxel-debian-changelog ALL DEPENDS ${OXEL_CHANGELOG_GZ})
foreach(component runtime dev)
    if(component STREQUAL runtime)
        set(docdir ${OXEL_RUNTIME_DOCDIR})
    else()
        set(docdir ${OXEL_DEV_DOCDIR})
    endif()
    install(FILES ${OXEL_DEBIAN_DIR}/copyright ${OXEL_CHANGELOG_GZ} DESTINATION ${docdir} COMPONENT ${component})
    get_filename_component(package ${docdir} NAME)
    install(FILES ${OXEL_DEBIAN_DIR}/${package}.lintian-overrides DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
        RENAME ${package} COMPONENT ${component})
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${OXEL_RUNTIME_DOCDIR} COMPONENT runtime)
install(FILES ${PROJECT_SOURCE_DIR}/docs/INTEGRATING.md DESTINATION ${OXEL_DEV_DOCDIR} COMPONENT dev)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/integration/ DESTINATION ${OXEL_DEV_DOCDIR}/examples
    COMPONENT dev)

# cmake --build <build> --target package: the two packages, their binaries
# stripped, and oxel-plugins-dbgsym (.ddeb) with their debug symbols.
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime dev)
set(CPACK_PACKAGE_NAME oxel-plugins)
set(CPACK_PACKAGE_VENDOR "Oxel")
set(CPACK_PACKAGE_CONTACT "Oxel plug-in maintainers <plugins@oxel.invalid>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${OXEL_DEBIAN_REVISION})
set(OXEL_DEBIAN_VERSION ${PROJECT_VERSION}-${OXEL_DEBIAN_REVISION})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_COMPRESSION_TYPE gzip)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME oxel-plugins)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "storage plug-ins for the backup application, and plugin-host
Seven storage plug-ins (Yandex Disk, OneDrive, OneDrive for Business, Google
Drive, Dropbox, Dropbox Business, PostgreSQL), their support library
libOxelLib, and the command-line host plugin-host that loads them.")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${OXEL_LIB_DIR})
# The PostgreSQL plug-in runs pg_dump, psql and pg_restore.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_RECOMMENDS postgresql-client)
set(CPACK_DEBIAN_RUNTIME_DEBUGINFO_PACKAGE ON)

set(CPACK_DEBIAN_DEV_PACKAGE_NAME oxel-plugins-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_DESCRIPTION "headers and CMake package to build hosts and plug-ins for oxel-plugins
The storage interface, the host's interfaces, the entry points' function
types with a loader, libOxelLib's headers, the CMake package
find_package(OxelPlugins), and an example plug-in and host.")
# The headers describe the binary interface of exactly this build.
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "oxel-plugins (= ${OXEL_DEBIAN_VERSION})")

# Debian's strip also drops the compiler's .comment and .note sections;
# CPack's does not, so this runs on the staged files first.
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/StripNotes.cmake)
include(CPack)
