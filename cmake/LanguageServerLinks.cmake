# Language servers the machine provides, linked into the build folder under the names the client
# looks for beside its executable.
#   vorla_link_language_server(<target> <source> <link>)
# The link is made at every build, not when the folder is configured: a server installed later
# (npm ci after the first configure) is linked in by the next build. Without the server there is
# no link, rather than one that leads nowhere.
function(vorla_link_language_server target source link)
  add_custom_target(${target} ALL
    COMMAND ${CMAKE_COMMAND} -DSOURCE=${source} -DLINK=${link} -P ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
    VERBATIM)
endfunction()

# The build step itself (script mode).
if(CMAKE_SCRIPT_MODE_FILE AND DEFINED LINK)
  if(EXISTS ${SOURCE})
    file(CREATE_LINK ${SOURCE} ${LINK} SYMBOLIC)
  else()
    file(REMOVE ${LINK})
  endif()
endif()
