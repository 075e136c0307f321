# CMake 3.25 with Ninja re-runs moc for a target only when a file it already knew changed: a header or source
# added later (picked up by a folder glob) is never scanned in an existing build folder. When the target's source
# list changes at configure time, drop the moc step's stamp so that the next build runs it again.
function(velacast_autogen_follows_sources target)
    get_target_property(sources ${target} SOURCES)
    set(list_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_sources.txt)
    set(previous "")
    if(EXISTS ${list_file})
        file(READ ${list_file} previous)
    endif()
    if(NOT previous STREQUAL "${sources}")
        file(WRITE ${list_file} "${sources}")
        file(REMOVE ${CMAKE_CURRENT_BINARY_DIR}/${target}_autogen/timestamp)
    endif()
endfunction()
