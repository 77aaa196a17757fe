# Installing as a desktop program: the programs and their assets together in lib/jev (the client
# finds its assets, the viewer and the preview program beside itself, as in the build tree),
# bin/jev_client a link to it, and the desktop's entry, icons, file type and AppStream data under
# share/. `make install` and `make deb` (CPack) install from the built tree without rebuilding.
set(JEV_APP_ID org.jev.Client)
set(JEV_LIB_DIR lib/jev)
# The install target leaves building to the caller (the Makefile builds the client first), so
# that installing or packaging never rebuilds the tests.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE)

file(STRINGS ${CMAKE_SOURCE_DIR}/client/app/version.h jev_version_line REGEX "kClientVersion = \"")
string(REGEX REPLACE ".*\"([0-9.]+)\".*" "\\1" JEV_CLIENT_VERSION "${jev_version_line}")

# The logo at the icon theme's sizes, drawn by the same script as the window's icon.
set(jev_icon_dir ${CMAKE_BINARY_DIR}/client/icons)
add_custom_command(
  OUTPUT ${jev_icon_dir}/.stamp
  COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/assets/make_assets.py --icons ${JEV_APP_ID} ${jev_icon_dir}
  COMMAND ${CMAKE_COMMAND} -E touch ${jev_icon_dir}/.stamp
  DEPENDS ${CMAKE_SOURCE_DIR}/assets/make_assets.py
  COMMENT "Drawing the desktop icons")
add_custom_target(jev_icons ALL DEPENDS ${jev_icon_dir}/.stamp)

set(jev_programs jev_client jev_video_player)
if(TARGET jev_stream_preview)
  list(APPEND jev_programs jev_stream_preview)
endif()
install(TARGETS ${jev_programs} RUNTIME DESTINATION ${JEV_LIB_DIR})
install(DIRECTORY ${CMAKE_BINARY_DIR}/client/assets DESTINATION ${JEV_LIB_DIR} PATTERN .stamp EXCLUDE)
# Relative, so that it holds wherever DESTDIR and the prefix put the tree.
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/install-links)
file(CREATE_LINK ../${JEV_LIB_DIR}/jev_client ${CMAKE_BINARY_DIR}/install-links/jev_client SYMBOLIC)
install(FILES ${CMAKE_BINARY_DIR}/install-links/jev_client DESTINATION bin)

set(jev_desktop ${CMAKE_SOURCE_DIR}/assets/desktop)
install(FILES ${jev_desktop}/${JEV_APP_ID}.desktop DESTINATION share/applications)
install(FILES ${jev_desktop}/${JEV_APP_ID}.metainfo.xml DESTINATION share/metainfo)
install(FILES ${jev_desktop}/${JEV_APP_ID}.mime.xml DESTINATION share/mime/packages RENAME ${JEV_APP_ID}.xml)
install(DIRECTORY ${jev_icon_dir}/ DESTINATION share/icons/hicolor PATTERN .stamp EXCLUDE)
install(FILES ${jev_desktop}/copyright DESTINATION share/doc/jev)
install(FILES ${jev_desktop}/lintian-overrides DESTINATION share/lintian/overrides RENAME jev)
# Debian's layout wants the changelog and the manual page compressed; made once here, the same
# bytes on every build (gzip -n).
set(jev_gzipped)
foreach(doc changelog jev_client.1)
  add_custom_command(
    OUTPUT ${CMAKE_BINARY_DIR}/client/${doc}.gz
    COMMAND gzip -9 -n -c ${jev_desktop}/${doc} > ${CMAKE_BINARY_DIR}/client/${doc}.gz
    DEPENDS ${jev_desktop}/${doc})
  list(APPEND jev_gzipped ${CMAKE_BINARY_DIR}/client/${doc}.gz)
endforeach()
add_custom_target(jev_docs ALL DEPENDS ${jev_gzipped})
install(FILES ${CMAKE_BINARY_DIR}/client/changelog.gz DESTINATION share/doc/jev)
install(FILES ${CMAKE_BINARY_DIR}/client/jev_client.1.gz DESTINATION share/man/man1)

# ---- the Debian package (make deb)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME jev)
set(CPACK_PACKAGE_VERSION ${JEV_CLIENT_VERSION})
set(CPACK_PACKAGE_CONTACT "Jev developers <jev@jev.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop client for a self-hosted group chat server")
set(CPACK_PACKAGE_DESCRIPTION "Jev connects to one chat server at a time: text channels with threads,
replies, reactions and polls, end-to-end encrypted direct messages, voice
channels and calls, and screen sharing. A serverless Direct mode lets two
people chat, call and send files without a server.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# What the programs link is found by dpkg-shlibdeps; the fonts beside the client are Debian's,
# and the dialogs, links and clipboard images use these programs when they are there.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "zenity, xdg-utils, xclip, fonts-noto-core")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
include(CPack)
