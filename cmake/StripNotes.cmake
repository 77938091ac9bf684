# Run by CPack on the staged files before packaging: removes the .comment
# and .note sections from every ELF file, as Debian's dh_strip does (the
# build id lives in .note.gnu.build-id and stays).
find_program(OXEL_OBJCOPY objcopy REQUIRED)
file(GLOB_RECURSE staged LIST_DIRECTORIES false "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
foreach(file IN LISTS staged)
    if(IS_SYMLINK "${file}")
        continue()
    endif()
    file(READ "${file}" magic LIMIT 4 HEX)
    if(magic STREQUAL "7f454c46")
        execute_process(COMMAND ${OXEL_OBJCOPY} --remove-section=.comment --remove-section=.note "${file}"
            RESULT_VARIABLE failed)
        if(failed)
            message(FATAL_ERROR "objcopy could not remove the notes of ${file}")
        endif()
    endif()
endforeach()
