# A build folder configured before the Python server was installed (npm ci) gets the server's link
# at the first build after the install, without configuring again.
#   cmake -DMODULE=<LanguageServerLinks.cmake> -DWORK=<scratch folder> -DGENERATOR=<generator> -P <this>
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/project)
set(server ${WORK}/node_modules/.bin/pyright-langserver)
set(link ${WORK}/build/pyright-lsp)
file(WRITE ${WORK}/project/CMakeLists.txt "cmake_minimum_required(VERSION 3.25)
project(scratch NONE)
include(${MODULE})
vorla_link_language_server(pyright_link ${server} ${link})
")

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}")
  endif()
endfunction()

run(configure ${CMAKE_COMMAND} -S ${WORK}/project -B ${WORK}/build -G ${GENERATOR})
run(build ${CMAKE_COMMAND} --build ${WORK}/build)
if(EXISTS ${link})
  message(FATAL_ERROR "a link before the server is installed")
endif()

# The install, then a build.
file(WRITE ${server} "#!/bin/sh\n")
run(build ${CMAKE_COMMAND} --build ${WORK}/build)
if(NOT IS_SYMLINK ${link} OR NOT EXISTS ${link})
  message(FATAL_ERROR "no link to the server after the install and a build")
endif()
file(READ_SYMLINK ${link} target)
if(NOT target STREQUAL server)
  message(FATAL_ERROR "the link leads to ${target}, not to ${server}")
endif()

# The server removed: the next build leaves no link to nothing.
file(REMOVE ${server})
run(build ${CMAKE_COMMAND} --build ${WORK}/build)
if(IS_SYMLINK ${link})
  message(FATAL_ERROR "a link to a removed server")
endif()
file(REMOVE_RECURSE ${WORK})
