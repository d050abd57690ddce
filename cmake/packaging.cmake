# Installation and the Debian package (cpack -G DEB in the build directory):
# both programs, the manager's desktop entry, icons and AppStream metainfo, a
# manual page each, bash completion for tivaro, a ufw application profile and
# a firewalld service for the replies' port, a Wireshark dissector, the
# copyright file and the changelog.
include(GNUInstallDirs)
set(res ${PROJECT_SOURCE_DIR}/resources)
set(docdir ${CMAKE_INSTALL_DATADIR}/doc/tivaro-manager)

install(TARGETS tivaro-manager tivaro RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${res}/tivaro-manager.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${res}/app_icon.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/32x32/apps RENAME tivaro-manager.png)
install(FILES ${res}/tivaro-manager.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${res}/de.dornik.tivaro_manager.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${res}/completion/tivaro DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install(FILES ${res}/debian/copyright DESTINATION ${docdir})

# The firewall profiles describe inbound UDP 22223, where the modules' replies
# arrive; installing them opens nothing until the administrator allows them
# (ufw allow TIVARO, firewall-cmd --add-service=tivaro). Both programs read
# only their own folders, so these are absolute paths.
set(TIVARO_UFW_APPS_DIR /etc/ufw/applications.d CACHE PATH "Folder of ufw's application profiles")
set(TIVARO_FIREWALLD_SERVICES_DIR /usr/lib/firewalld/services CACHE PATH "Folder of firewalld's packaged services")
install(FILES ${res}/firewall/tivaro-manager.ufw DESTINATION ${TIVARO_UFW_APPS_DIR} RENAME tivaro-manager)
install(FILES ${res}/firewall/tivaro.xml DESTINATION ${TIVARO_FIREWALLD_SERVICES_DIR})

# The dissector goes into the global Lua plugin folder that Wireshark and
# tshark load at start (tshark -G folders: "Global Lua Plugins").
if(CMAKE_LIBRARY_ARCHITECTURE)
  set(wireshark_lua_dir /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/wireshark/plugins)
else()
  set(wireshark_lua_dir /usr/lib/wireshark/plugins)
endif()
set(TIVARO_WIRESHARK_LUA_DIR ${wireshark_lua_dir} CACHE PATH "Wireshark's global Lua plugin folder")
install(FILES ${res}/wireshark/tivaro.lua DESTINATION ${TIVARO_WIRESHARK_LUA_DIR})

# A file under /etc belongs to the administrator once installed: dpkg keeps
# their edits of the ufw profile on upgrades.
file(WRITE ${PROJECT_BINARY_DIR}/packaging/conffiles "${TIVARO_UFW_APPS_DIR}/tivaro-manager\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/packaging/conffiles)

# The manual pages carry the project's version, the one --version prints.
foreach(page tivaro tivaro-manager)
  configure_file(${res}/man/${page}.1 ${PROJECT_BINARY_DIR}/packaging/man/${page}.1 @ONLY)
endforeach()

# Manual pages and the changelog go compressed, without a time stamp in the
# gzip header, so that two builds of the same sources give the same package.
set(compressed)
foreach(src ${PROJECT_BINARY_DIR}/packaging/man/tivaro.1 ${PROJECT_BINARY_DIR}/packaging/man/tivaro-manager.1
            ${res}/debian/changelog)
  get_filename_component(name ${src} NAME)
  set(out ${PROJECT_BINARY_DIR}/packaging/${name}.gz)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/packaging
    COMMAND gzip -9 -n -c ${src} > ${out}
    DEPENDS ${src} VERBATIM)
  list(APPEND compressed ${out})
endforeach()
add_custom_target(packaging_files ALL DEPENDS ${compressed})
install(FILES ${PROJECT_BINARY_DIR}/packaging/tivaro.1.gz ${PROJECT_BINARY_DIR}/packaging/tivaro-manager.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_BINARY_DIR}/packaging/changelog.gz DESTINATION ${docdir})

# cpack and the install target take the build as it stands instead of building
# "all" first: ./test packages a build without the unit and widget test programs.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tivaro-manager)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "find and configure TIVARO network modules")
# CPack puts the summary on the Description line and indents these lines below it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "TIVARO MODUL MANAGER finds TIVARO network modules on the local network with
one UDP broadcast, reads and writes their network and MySQL settings, starts
their database tests, moves them into one network segment and keeps an event
log. tivaro-manager is the desktop tool; tivaro does the same from a shell,
with JSON or CSV output for scripts.")
set(CPACK_PACKAGE_CONTACT "TIVARO maintainers <tivaro@dornik.invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# ieee-data names a unit's maker from its MAC address (tivaro discover).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-liberation2, fonts-wine, ieee-data")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
include(CPack)
