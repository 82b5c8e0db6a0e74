# The template bundles that ship with the application: web-site templates
# ("HTML Templates"), print styles ("Print Templates") and the web-editor
# publisher's library templates ("iWeb Templates", written by
# resources/webeditor/make_webeditor_resources.py), the others' pictures
# drawn by make_templates.py beside this file. Installed into
# share/quindle-library-2/Templates, and copied into the same place of the
# build tree so that a program run from the build finds them. Every web-site
# template gets the frame they share, common/site.css, as its site.css.
set(ql_templates_root ${CMAKE_CURRENT_LIST_DIR})

# ql_copy_template_file(SOURCE COPY): COPY kept up to date with SOURCE.
function(ql_copy_template_file source copy)
  add_custom_command(OUTPUT "${copy}"
    COMMAND ${CMAKE_COMMAND} -E copy_if_different "${source}" "${copy}"
    DEPENDS "${source}"
    VERBATIM)
  set_property(GLOBAL APPEND PROPERTY QL_TEMPLATE_COPIES "${copy}")
endfunction()

set(QL_BUILD_TREE_DATA_DIR ${CMAKE_BINARY_DIR}/share/quindle-library-2)
set(ql_template_kinds "HTML Templates" "Print Templates" "iWeb Templates")
foreach(kind IN LISTS ql_template_kinds)
  file(GLOB_RECURSE files CONFIGURE_DEPENDS "${ql_templates_root}/${kind}/*")
  foreach(file IN LISTS files)
    file(RELATIVE_PATH relative ${ql_templates_root} ${file})
    ql_copy_template_file("${file}" "${QL_BUILD_TREE_DATA_DIR}/Templates/${relative}")
  endforeach()
  install(DIRECTORY "${ql_templates_root}/${kind}" DESTINATION share/quindle-library-2/Templates)
endforeach()
set(ql_shared_sheet "${ql_templates_root}/common/site.css")
file(GLOB ql_site_bundles CONFIGURE_DEPENDS "${ql_templates_root}/HTML Templates/*.libraryhtmltemplate")
foreach(bundle IN LISTS ql_site_bundles)
  file(RELATIVE_PATH relative ${ql_templates_root} ${bundle})
  ql_copy_template_file("${ql_shared_sheet}"
                        "${QL_BUILD_TREE_DATA_DIR}/Templates/${relative}/Contents/Template/site.css")
  install(FILES "${ql_shared_sheet}" DESTINATION "share/quindle-library-2/Templates/${relative}/Contents/Template")
endforeach()
get_property(ql_templates_copied GLOBAL PROPERTY QL_TEMPLATE_COPIES)
add_custom_target(ql_templates_in_build_tree ALL DEPENDS ${ql_templates_copied})
