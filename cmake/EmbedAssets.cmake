# Writes OUT, a header holding each asset file of the page as a string constant, so the
# page's CSS and JavaScript are edited as files of their own and still compiled in.
# Usage: cmake -DOUT=header -DASSETS="NAME=path;..." -P EmbedAssets.cmake
set(text "// Generated from src/report/assets by cmake/EmbedAssets.cmake; do not edit.\n#pragma once\n\n")
foreach(pair IN LISTS ASSETS)
  string(FIND "${pair}" "=" eq)
  string(SUBSTRING "${pair}" 0 ${eq} name)
  math(EXPR from "${eq} + 1")
  string(SUBSTRING "${pair}" ${from} -1 path)
  file(READ "${path}" body)
  string(FIND "${body}" ")ORVALIS_ASSET\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${path} holds the raw string's delimiter")
  endif()
  string(APPEND text "inline constexpr const char* ${name} = R\"ORVALIS_ASSET(${body})ORVALIS_ASSET\";\n")
endforeach()
file(WRITE "${OUT}.tmp" "${text}")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
