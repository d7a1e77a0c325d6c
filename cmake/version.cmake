# Writes OUT, a header defining DDS_VERSION, the tree's version (tree_version.cmake). Run at
# every build, it rewrites OUT only when the text changes, so nothing is rebuilt for nothing.
include(${CMAKE_CURRENT_LIST_DIR}/tree_version.cmake)
tree_version(version ${SOURCE} ${VERSION})
set(text "// Made by cmake/version.cmake: the version of every program, from the tree's tag.\n#define DDS_VERSION \"${version}\"\n")
if(EXISTS ${OUT})
  file(READ ${OUT} old)
endif()
if(NOT old STREQUAL text)
  file(WRITE ${OUT} "${text}")
endif()
