# What an integrator builds against, and the Debian package.

# Headers: the support library's (installed with it) and the storage
# interface's, side by side under include/oxel-plugins.
install(FILES
    ${PROJECT_SOURCE_DIR}/frame/include/frame/StorageInterface.h
    ${PROJECT_SOURCE_DIR}/frame/include/frame/HostInterfaces.h
    ${PROJECT_SOURCE_DIR}/frame/include/frame/PluginInfo.h
    ${PROJECT_SOURCE_DIR}/frame/include/frame/ResultCodes.h
    DESTINATION ${OXEL_INSTALL_INCLUDEDIR}/frame)

# find_package(OxelPlugins): the target OxelPlugins::OxelLib (headers
# included) and OxelPlugins_PLUGIN_DIR, the installed plug-ins' folder.
include(CMakePackageConfigHelpers)
set(OXEL_CONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/OxelPlugins)
install(EXPORT OxelPluginsTargets NAMESPACE OxelPlugins:: DESTINATION ${OXEL_CONFIG_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/OxelPluginsConfig.cmake.in
    ${CMAKE_BINARY_DIR}/OxelPluginsConfig.cmake
    INSTALL_DESTINATION ${OXEL_CONFIG_DIR}
    PATH_VARS OXEL_INSTALL_PLUGINDIR)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/OxelPluginsConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/OxelPluginsConfig.cmake ${CMAKE_BINARY_DIR}/OxelPluginsConfigVersion.cmake
    DESTINATION ${OXEL_CONFIG_DIR})

# cmake --build <build> --target package: one .deb with everything above,
# its binaries stripped, and a -dbgsym .ddeb with their debug symbols.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME oxel-plugins)
set(CPACK_PACKAGE_VENDOR "Oxel")
set(CPACK_PACKAGE_CONTACT "Oxel plug-in maintainers <plugins@oxel.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "storage plug-ins for the backup application, and plugin-host")
set(CPACK_PACKAGE_DESCRIPTION "Seven storage plug-ins (Yandex Disk, OneDrive, OneDrive for Business, Google
Drive, Dropbox, Dropbox Business, PostgreSQL), their support library, the
command-line host plugin-host, and the headers and CMake package to build
hosts and plug-ins against them.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${OXEL_LIB_DIR})
# The PostgreSQL plug-in runs pg_dump, psql and pg_restore.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS postgresql-client)
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE gzip)
include(CPack)
