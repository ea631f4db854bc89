# velmora_check_network(FILE RESULT): checks that FILE is a network the engine
# loads, reading no more of it than the loader checks: the header's version and
# architecture hash, the description length, the block hashes at their offsets
# and the exact size (the loader refuses a byte missing or left over). RESULT is
# empty for a good file, else the reason. The layout is read from the engine's
# own architecture header, so the two cannot drift apart.
#
# Also a script: cmake -DNET=FILE -P cmake/check_network.cmake prints the reason
# and fails for a bad file (the tests use it so).

set(_velmora_arch_header "${CMAKE_CURRENT_LIST_DIR}/../src/eval/nnue/nnue_architecture.h")

# The value of `name` in the architecture header: a constexpr, or the figure a
# static_assert pins it to.
function(_velmora_arch_value name out)
  file(STRINGS "${_velmora_arch_header}" _lines REGEX "(${name} = |${name} == )")
  foreach(_line IN LISTS _lines)
    if(_line MATCHES "${name} =+ (0x[0-9A-Fa-f]+|[0-9]+)")
      set(_v "${CMAKE_MATCH_1}")
      if(_v MATCHES "^0x")
        string(SUBSTRING "${_v}" 2 -1 _hex)
        string(TOLOWER "${_hex}" _hex)
        set(${out} "${_hex}" PARENT_SCOPE)
      else()
        set(${out} "${_v}" PARENT_SCOPE)
      endif()
      return()
    endif()
  endforeach()
  message(FATAL_ERROR "${_velmora_arch_header}: no value for ${name}; cmake/check_network.cmake needs updating")
endfunction()

# Little-endian 32-bit word at `offset` of `file`, as 8 lower-case hex digits.
function(_velmora_word file offset out)
  file(READ "${file}" _bytes OFFSET ${offset} LIMIT 4 HEX)
  string(REGEX REPLACE "^(..)(..)(..)(..)$" "\\4\\3\\2\\1" _word "${_bytes}")
  set(${out} "${_word}" PARENT_SCOPE)
endfunction()

function(velmora_check_network file result)
  set(${result} "" PARENT_SCOPE)
  if(NOT EXISTS "${file}" OR IS_DIRECTORY "${file}")
    set(${result} "no such file" PARENT_SCOPE)
    return()
  endif()
  _velmora_arch_value(FileVersion version)
  _velmora_arch_value(NetworkHash netHash)
  _velmora_arch_value(TransformerHash ftHash)
  _velmora_arch_value(LayerStackHash stackHash)
  _velmora_arch_value(LayerStacks stacks)
  _velmora_arch_value(TransformerParameterBytes ftBytes)
  _velmora_arch_value(LayerStackFileBytes stackBytes)
  _velmora_arch_value(NetworkFileBytes emptyBytes)

  file(SIZE "${file}" size)
  if(size LESS 12)
    set(${result} "${size} bytes, too short for a network header" PARENT_SCOPE)
    return()
  endif()
  _velmora_word("${file}" 0 word)
  if(NOT word STREQUAL version)
    set(${result} "file version ${word}, the engine reads ${version}: not a network of this engine" PARENT_SCOPE)
    return()
  endif()
  _velmora_word("${file}" 4 word)
  if(NOT word STREQUAL netHash)
    set(${result} "architecture hash ${word}, the engine's is ${netHash}: a network of another architecture"
        PARENT_SCOPE)
    return()
  endif()
  _velmora_word("${file}" 8 word)
  math(EXPR description "0x${word}")
  math(EXPR expected "${emptyBytes} + ${description}")
  if(NOT size EQUAL expected)
    set(${result} "${size} bytes where a network with a ${description}-byte description has ${expected}"
        PARENT_SCOPE)
    return()
  endif()
  # The block hashes: the feature transformer's, then each layer stack's.
  math(EXPR offset "12 + ${description}")
  set(blocks "${offset}|${ftHash}|feature transformer")
  math(EXPR last "${stacks} - 1")
  foreach(k RANGE ${last})
    math(EXPR offset "16 + ${description} + ${ftBytes} + ${k} * ${stackBytes}")
    list(APPEND blocks "${offset}|${stackHash}|layer stack ${k}")
  endforeach()
  foreach(block IN LISTS blocks)
    string(REPLACE "|" ";" parts "${block}")
    list(GET parts 0 offset)
    list(GET parts 1 hash)
    list(GET parts 2 name)
    _velmora_word("${file}" ${offset} word)
    if(NOT word STREQUAL hash)
      set(${result} "${name} hash ${word} at byte ${offset}, expected ${hash}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE AND CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  velmora_check_network("${NET}" _why)
  if(_why)
    message(FATAL_ERROR "${NET}: not a network the engine can load: ${_why}")
  endif()
  message(STATUS "${NET}: a network the engine can load")
endif()
