# The cloud connectors speak to their services through rest/'s own request,
# answer and JSON types; only rest/ (its transport) uses the HTTP SDK. The
# fence holds that at build time: each connector's sources see, ahead of the
# system's, an SDK header of every name that stops the compilation.
find_path(OXEL_SDK_INCLUDE_DIR cpprest/http_client.h)
set(OXEL_SDK_FENCE_DIR ${CMAKE_BINARY_DIR}/sdk-fence)
foreach(sdkFolder cpprest pplx)
    file(GLOB_RECURSE sdkHeaders RELATIVE ${OXEL_SDK_INCLUDE_DIR} ${OXEL_SDK_INCLUDE_DIR}/${sdkFolder}/*)
    foreach(header ${sdkHeaders})
        file(WRITE ${OXEL_SDK_FENCE_DIR}/${header}
            "#error \"a connector includes <${header}>: it reaches the network through rest/'s public headers only\"\n")
    endforeach()
endforeach()

# Fences every target defined in `directory` (a connector's folder).
function(oxel_sdk_fence directory)
    get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target ${targets})
        target_include_directories(${target} BEFORE PRIVATE ${OXEL_SDK_FENCE_DIR})
    endforeach()
endfunction()
