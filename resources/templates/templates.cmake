# The template bundles that ship with the application: web-site templates
# ("HTML Templates") and print styles ("Print Templates"), their pictures
# drawn by make_templates.py beside this file. Installed into
# share/quindle-library-2/Templates, and copied into the same place of the
# build tree so that a program run from the build finds them. Every web-site
# template gets the frame they share, common/site.css, as its site.css.
set(ql_templates_root ${CMAKE_CURRENT_LIST_DIR})
set(QL_BUILD_TREE_DATA_DIR ${CMAKE_BINARY_DIR}/share/quindle-library-2)
set(ql_template_kinds "HTML Templates" "Print Templates")
set(ql_templates_copied "")
foreach(kind IN LISTS ql_template_kinds)
  file(GLOB_RECURSE files CONFIGURE_DEPENDS "${ql_templates_root}/${kind}/*")
  foreach(file IN LISTS files)
    file(RELATIVE_PATH relative ${ql_templates_root} ${file})
    set(copy "${QL_BUILD_TREE_DATA_DIR}/Templates/${relative}")
    add_custom_command(OUTPUT "${copy}"
      COMMAND ${CMAKE_COMMAND} -E copy_if_different "${file}" "${copy}"
      DEPENDS "${file}"
      VERBATIM)
    list(APPEND ql_templates_copied "${copy}")
  endforeach()
  install(DIRECTORY "${ql_templates_root}/${kind}" DESTINATION share/quindle-library-2/Templates)
endforeach()
set(ql_shared_sheet "${ql_templates_root}/common/site.css")
file(GLOB ql_site_bundles CONFIGURE_DEPENDS "${ql_templates_root}/HTML Templates/*.libraryhtmltemplate")
foreach(bundle IN LISTS ql_site_bundles)
  file(RELATIVE_PATH relative ${ql_templates_root} ${bundle})
  set(copy "${QL_BUILD_TREE_DATA_DIR}/Templates/${relative}/Contents/Template/site.css")
  add_custom_command(OUTPUT "${copy}"
    COMMAND ${CMAKE_COMMAND} -E copy_if_different "${ql_shared_sheet}" "${copy}"
    DEPENDS "${ql_shared_sheet}"
    VERBATIM)
  list(APPEND ql_templates_copied "${copy}")
  install(FILES "${ql_shared_sheet}" DESTINATION "share/quindle-library-2/Templates/${relative}/Contents/Template")
endforeach()
add_custom_target(ql_templates_in_build_tree ALL DEPENDS ${ql_templates_copied})
