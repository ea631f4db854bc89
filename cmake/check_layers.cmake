# Checks that every include between the engine's folders runs downward:
#   util <- board <- eval, tablebase <- search <- frontend <- main.cpp
# A file may include its own folder and any folder of a lower layer; eval and
# tablebase stand side by side and include neither each other nor anything
# above. The one exception is the network accumulator every board state
# carries: it lives with the network code but counts as part of the board.
#
#   cmake -DSOURCE_DIR=<dir holding src/> -P cmake/check_layers.cmake
#
# Ends with an error that lists every upward include (and every file in a
# folder that has no place in the order).

if(NOT SOURCE_DIR)
  message(FATAL_ERROR "check_layers: give -DSOURCE_DIR=<project root>")
endif()

set(layer_util 0)
set(layer_board 1)
set(layer_eval 2)
set(layer_tablebase 2)
set(layer_search 3)
set(layer_frontend 4)
set(layer_main 5)  # files directly under src/

# Headers that belong to a lower layer than their folder: path=folder.
set(layer_exceptions "eval/nnue/nnue_accumulator.h=board")

# The layer folder of a path relative to src/ ("main" for top-level files).
function(folder_of path out)
  foreach(e ${layer_exceptions})
    string(REPLACE "=" ";" pair "${e}")
    list(GET pair 0 file)
    list(GET pair 1 folder)
    if(path STREQUAL file)
      set(${out} ${folder} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  if(path MATCHES "^([^/]+)/")
    set(${out} ${CMAKE_MATCH_1} PARENT_SCOPE)
  else()
    set(${out} main PARENT_SCOPE)
  endif()
endfunction()

set(src ${SOURCE_DIR}/src)
file(GLOB_RECURSE files RELATIVE ${src} ${src}/*.h ${src}/*.cpp)
list(SORT files)
set(problems "")
foreach(f ${files})
  folder_of(${f} from)
  if(NOT DEFINED layer_${from})
    string(APPEND problems "\n  src/${f}: folder '${from}' has no place in the layer order")
    continue()
  endif()
  file(STRINGS ${src}/${f} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line ${lines})
    if(NOT line MATCHES "\"([^\"]+)\"")
      continue()
    endif()
    set(target ${CMAKE_MATCH_1})
    # Generated headers of the build (no folder) are no layer's.
    if(NOT target MATCHES "/")
      continue()
    endif()
    folder_of(${target} to)
    if(to STREQUAL from)
      continue()
    endif()
    if(NOT DEFINED layer_${to})
      string(APPEND problems "\n  src/${f}: includes ${target}, outside the layer order")
    elseif(NOT layer_${to} LESS layer_${from})
      string(APPEND problems "\n  src/${f} (${from}) includes ${target} (${to}), which is not below it")
    endif()
  endforeach()
endforeach()

if(problems)
  message(FATAL_ERROR "Includes that do not run downward:${problems}")
endif()
list(LENGTH files n)
message(STATUS "check_layers: ${n} files, every include runs downward")
