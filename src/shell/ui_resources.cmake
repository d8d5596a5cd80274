# Lists every file of the built interface in a GResource and compiles it to C source.
# Inputs: DIST (folder), OUT_XML, OUT_C, COMPILER (glib-compile-resources).
if(NOT EXISTS ${DIST}/index.html)
  message(FATAL_ERROR "the interface build left no ${DIST}/index.html")
endif()
file(GLOB_RECURSE files RELATIVE ${DIST} ${DIST}/*)
list(SORT files)
set(xml "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gresources>\n  <gresource prefix=\"/kestrova/ui\">\n")
foreach(f IN LISTS files)
  string(REPLACE "&" "&amp;" f "${f}")
  string(REPLACE "<" "&lt;" f "${f}")
  string(REPLACE ">" "&gt;" f "${f}")
  string(APPEND xml "    <file>${f}</file>\n")
endforeach()
string(APPEND xml "  </gresource>\n</gresources>\n")
file(WRITE ${OUT_XML} "${xml}")
execute_process(
  COMMAND ${COMPILER} --sourcedir=${DIST} --target=${OUT_C} --generate-source --c-name=kestrova_ui ${OUT_XML}
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "glib-compile-resources failed (${rc})")
endif()
