# What `cmake --install` puts under the prefix: the program, its desktop entry, its icons in the
# hicolor theme, its AppStream metainfo, its manual page and, for the Debian package, its copyright
# and changelog.
# The test, benchmark and automation builds install nothing.
include(GNUInstallDirs)

install(TARGETS velmora RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/packaging/${VELMORA_APP_ID}.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/packaging/${VELMORA_APP_ID}.metainfo.xml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
foreach(side IN LISTS VELMORA_ICON_SIDES)
  install(FILES ${VELMORA_ICON_DIR}/hicolor/${side}x${side}/apps/${VELMORA_APP_ID}.png
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${side}x${side}/apps)
endforeach()

# Debian wants the changelog and the manual page compressed, without a name or time stamp in
# the gzip header.
set(velmora_gzipped)
foreach(name IN ITEMS changelog velmora.1)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/packaging/${name}.gz)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/packaging
    COMMAND gzip -9nc ${CMAKE_CURRENT_SOURCE_DIR}/packaging/${name} > ${out}
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/packaging/${name}
    COMMENT "Compressing ${name}")
  list(APPEND velmora_gzipped ${out})
endforeach()
add_custom_target(velmora_packaging_docs ALL DEPENDS ${velmora_gzipped})
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/packaging/copyright
  ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/packaging/velmora.1.gz
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
