# Kavelin as a Linux desktop program: `cmake --install` and a Debian package (`cpack -G DEB`).
#   <prefix>/lib/kavelin/Kavelin          the program (the host), started by <prefix>/bin/kavelin
#   <prefix>/lib/kavelin/data/libapp.so   its data folder: the module the host loads at start
#   <prefix>/lib/kavelin/lib*.so          the internal libraries, in a build that links them shared
#   <prefix>/share/applications/kavelin.desktop, share/icons/hicolor/<size>/apps/kavelin.*
# The stand-in, the tests and the benchmarks are never installed.
include(GNUInstallDirs)
set(kavelin_private_dir ${CMAKE_INSTALL_LIBDIR}/kavelin)
if(CMAKE_INSTALL_LIBDIR MATCHES "^lib/")
  # Debian's multiarch library folder is for shared libraries: the program lives in lib/kavelin.
  set(kavelin_private_dir lib/kavelin)
endif()

# The host finds its data folder beside its own file (argv[0] resolved), and the internal
# libraries beside itself.
set_target_properties(Kavelin PROPERTIES INSTALL_RPATH "$ORIGIN")
set_target_properties(app PROPERTIES INSTALL_RPATH "$ORIGIN/..")
install(TARGETS Kavelin RUNTIME DESTINATION ${kavelin_private_dir})
install(TARGETS app LIBRARY DESTINATION ${kavelin_private_dir}/data NAMELINK_SKIP)
if(KAVELIN_SHARED_LIBS)
  set(kavelin_installed_libraries kavelin_runtime kavelin_plugin_api kavelin_ui kavelin_supabase kavelin_plugins
      kavelin_module)
  foreach(lib ${kavelin_installed_libraries})
    if(TARGET ${lib})
      set_target_properties(${lib} PROPERTIES INSTALL_RPATH "$ORIGIN")
      install(TARGETS ${lib} LIBRARY DESTINATION ${kavelin_private_dir} NAMELINK_SKIP)
    endif()
  endforeach()
endif()
# The command on the path: a relative link, so that the tree works under any prefix or root.
file(RELATIVE_PATH kavelin_program_link ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}
     ${CMAKE_INSTALL_PREFIX}/${kavelin_private_dir}/Kavelin)
install(CODE "
  set(link \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/kavelin\")
  file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  file(CREATE_LINK \"${kavelin_program_link}\" \"\${link}\" SYMBOLIC)
  message(STATUS \"Installing: \${link} -> ${kavelin_program_link}\")")

# The desktop entry and the icon theme's sizes, drawn from the program's mark.
set(kavelin_mark ${CMAKE_SOURCE_DIR}/module/resources/queue_delay/kavelin_logo.svg)
set(kavelin_icon_sizes 16 24 32 48 64 128 256 512)
add_executable(kavelin-render-icon ${CMAKE_SOURCE_DIR}/packaging/render_icon.cpp)
target_link_libraries(kavelin-render-icon PRIVATE Qt6::Gui Qt6::Svg)
set(kavelin_icons_dir ${CMAKE_BINARY_DIR}/icons/hicolor)
set(kavelin_icon_files "")
foreach(size ${kavelin_icon_sizes})
  list(APPEND kavelin_icon_files ${kavelin_icons_dir}/${size}x${size}/apps/kavelin.png)
endforeach()
add_custom_command(OUTPUT ${kavelin_icon_files}
  COMMAND kavelin-render-icon ${kavelin_mark} ${kavelin_icons_dir} ${kavelin_icon_sizes}
  DEPENDS kavelin-render-icon ${kavelin_mark}
  COMMENT "Drawing the Kavelin icons")
add_custom_target(kavelin_icons ALL DEPENDS ${kavelin_icon_files})
install(DIRECTORY ${kavelin_icons_dir} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)
install(FILES ${kavelin_mark} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps RENAME kavelin.svg)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/kavelin.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

# The Debian package. Its dependencies are read from what the program and its libraries link
# (dpkg-shlibdeps), plus what they load at run time: Qt's platform, image, SQL and translation
# plug-ins, the call audio's GStreamer elements and the colour emoji font.
set(CPACK_PACKAGE_NAME kavelin)
set(CPACK_PACKAGE_VENDOR "Kavelin")
set(CPACK_PACKAGE_CONTACT "Kavelin <support@kavelin.test>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Boîte de réception partagée pour WhatsApp, Messenger et le chat web")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_INSTALL_DIRECTORY kavelin)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(kavelin_runtime_packages
  qt6-qpa-plugins qt6-image-formats-plugins libqt6sql6-sqlite libqt6svg6 qt6-translations-l10n fonts-noto-color-emoji
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-nice
  # GStreamer's core, SDP and WebRTC libraries are opened at the first call too (gst_library.h).
  libgstreamer1.0-0 libgstreamer-plugins-base1.0-0 libgstreamer-plugins-bad1.0-0)
# FFmpeg's libraries are opened by their file name at the module's first call into them, so no
# linker sees them: Debian names each package after the library and its ABI's major version.
find_package(PkgConfig REQUIRED)
pkg_check_modules(KAVELIN_PACKAGE_FFMPEG QUIET libavformat libavcodec libswscale libswresample libavutil)
foreach(library libavformat libavcodec libswscale libswresample libavutil)
  string(REGEX MATCH "^[0-9]+" major "${KAVELIN_PACKAGE_FFMPEG_${library}_VERSION}")
  if(major)
    list(APPEND kavelin_runtime_packages ${library}${major})
  endif()
endforeach()
list(JOIN kavelin_runtime_packages ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
set(CPACK_PACKAGE_DESCRIPTION
  "Les agents d'une entreprise répondent ensemble aux conversations WhatsApp, Messenger et chat web de leurs clients depuis un même espace de travail.")
# A release package ships stripped; a debug build's package (CI's) keeps its symbols.
if(CMAKE_BUILD_TYPE MATCHES "^(Release|MinSizeRel)$")
  set(CPACK_STRIP_FILES ON)
endif()
include(CPack)
