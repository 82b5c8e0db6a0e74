# Included by the application's CMakeLists.txt.
# The application's entry in the desktop menus, its URL scheme and the
# types of the per-item files it writes and opens.
install(FILES ${CMAKE_CURRENT_LIST_DIR}/com.brightkettle.QuindleLibrary2.desktop DESTINATION share/applications)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/quindle-library-2.xml DESTINATION share/mime/packages)
