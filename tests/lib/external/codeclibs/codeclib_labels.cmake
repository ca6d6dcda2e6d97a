# Gives every test a folder's binary discovers the label "external" and the
# codec's own labels, once ctest has read the discovered list.
function(codeclib_test_folder name)
  brimsel_test_folder(${name} LABEL external LIBS quarnelix)
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
  string(JOIN ";" labels external ${ARGN})
  file(WRITE ${script} "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${labels}\")\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()
