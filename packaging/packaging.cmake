# The Debian package for a plant PC: `cmake --build <build> --target package` makes
# blendstation_<version>_<arch>.deb. Everything installs under the program folder /opt/blendstation
# (the station finds DB1.mdb, BOOK.xls and the port links COM1/COM2 beside its real executable),
# plus the menu and autostart entries and the examples an engineer adapts to the plant.

set(BLEND_STATION_USER "peimei" CACHE STRING "The user the station runs as on the plant PC")
set(BLEND_PACKAGE_MAINTAINER "Blending line station maintainers <blendstation@station.localhost>"
    CACHE STRING "The package's Maintainer field: who answers for the package on the plant's PCs")
set(BLEND_PLANT_FOLDER "/opt/blendstation")
set(blend_pkg_src ${CMAKE_CURRENT_LIST_DIR})
set(blend_pkg_out ${CMAKE_BINARY_DIR}/packaging)
string(REGEX REPLACE "^/" "" blend_folder_rel ${BLEND_PLANT_FOLDER})

foreach(file blendstation-kiosk postinst postrm 50-blendstation-power.rules lightdm-autologin.conf
             blendstation.service blendstation-gave-up.service blendstation-backup.service)
  configure_file(${blend_pkg_src}/${file}.in ${blend_pkg_out}/${file} @ONLY)
endforeach()

# The links the package carries: the commands on the PATH, and the program folder's ports pointing at
# the names the udev rule gives the plant's two serial adapters.
file(MAKE_DIRECTORY ${blend_pkg_out}/bin ${blend_pkg_out}/ports)
file(CREATE_LINK ${BLEND_PLANT_FOLDER}/blendstation ${blend_pkg_out}/bin/blendstation SYMBOLIC)
file(CREATE_LINK ${BLEND_PLANT_FOLDER}/blendstation-newdb ${blend_pkg_out}/bin/blendstation-newdb SYMBOLIC)
file(CREATE_LINK ${BLEND_PLANT_FOLDER}/blendstation-verify-log ${blend_pkg_out}/bin/blendstation-verify-log SYMBOLIC)
file(CREATE_LINK ${BLEND_PLANT_FOLDER}/blendstation-backup ${blend_pkg_out}/bin/blendstation-backup SYMBOLIC)
# The backup timer is on for every user session (the station's): the link enable would make.
file(MAKE_DIRECTORY ${blend_pkg_out}/timers.target.wants)
file(CREATE_LINK ../blendstation-backup.timer ${blend_pkg_out}/timers.target.wants/blendstation-backup.timer SYMBOLIC)
file(CREATE_LINK ${BLEND_PLANT_FOLDER}/plant-simulator ${blend_pkg_out}/bin/blendstation-plant-simulator SYMBOLIC)
file(CREATE_LINK /dev/blendstation-meters ${blend_pkg_out}/ports/COM1 SYMBOLIC)
file(CREATE_LINK /dev/blendstation-controller ${blend_pkg_out}/ports/COM2 SYMBOLIC)

# The package's version is the top entry of its changelog: the project's version and the package
# revision. A new version without its changelog entry stops the configure.
file(STRINGS ${blend_pkg_src}/changelog blend_changelog_top LIMIT_COUNT 1)
if(NOT blend_changelog_top MATCHES "^blendstation \\(([^)-]+)-([^)]+)\\) ")
  message(FATAL_ERROR "packaging/changelog: the top line is no entry \"blendstation (VERSION-REVISION) ...\": "
                      "${blend_changelog_top}")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "packaging/changelog: the top entry is ${CMAKE_MATCH_1}, the project is ${PROJECT_VERSION}: "
                      "add an entry for ${PROJECT_VERSION}")
endif()
set(blend_package_revision ${CMAKE_MATCH_2})
# The changelog and the manual pages go in compressed; gzip -n stores no name and no time, so the
# same text always packs to the same bytes.
file(MAKE_DIRECTORY ${blend_pkg_out}/man)
foreach(file changelog man/blendstation.1 man/blendstation-newdb.1 man/blendstation-plant-simulator.1
             man/blendstation-verify-log.1 man/blendstation-backup.1)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${blend_pkg_src}/${file})
  set(packed ${blend_pkg_out}/${file}.gz)
  if(file STREQUAL changelog)
    set(packed ${blend_pkg_out}/changelog.Debian.gz)
  endif()
  execute_process(COMMAND gzip -9n INPUT_FILE ${blend_pkg_src}/${file} OUTPUT_FILE ${packed} COMMAND_ERROR_IS_FATAL ANY)
endforeach()

install(TARGETS blendstation blendstation-newdb blendstation-verify-log blendstation-backup plant-simulator RUNTIME DESTINATION ${blend_folder_rel})
# The report helper prints through LibreOffice Calc; a build without it has no printing.
set(blend_depends "adduser, dbus, systemd, fonts-noto-cjk, qt6-translations-l10n")
if(TARGET blendstation-report)
  install(TARGETS blendstation-report RUNTIME DESTINATION ${blend_folder_rel})
  string(APPEND blend_depends ", libreoffice-calc")
endif()
# The alarm tone, beside the station, which looks for it there.
install(FILES ${BLEND_ALARM_TONE} DESTINATION ${blend_folder_rel})
install(PROGRAMS ${blend_pkg_out}/blendstation-kiosk DESTINATION ${blend_folder_rel})
install(FILES ${blend_pkg_out}/ports/COM1 ${blend_pkg_out}/ports/COM2 DESTINATION ${blend_folder_rel})
install(FILES ${blend_pkg_out}/bin/blendstation ${blend_pkg_out}/bin/blendstation-newdb
              ${blend_pkg_out}/bin/blendstation-verify-log ${blend_pkg_out}/bin/blendstation-plant-simulator
              ${blend_pkg_out}/bin/blendstation-backup
        DESTINATION usr/bin)
# The workbook as built; postinst copies it into the program folder once, owned by the station's
# user, so that the plant's own copy survives upgrades.
if(DEFINED BLEND_BOOK_XLS)
  install(FILES ${BLEND_BOOK_XLS} DESTINATION usr/share/blendstation)
else()
  install(FILES ${BLEND_PROGRAM_DIR}/BOOK.xls DESTINATION usr/share/blendstation OPTIONAL)
endif()
install(FILES ${blend_pkg_src}/blendstation.desktop DESTINATION usr/share/applications)
# The station runs as a user service of its user (restarted after a crash), which the session's
# autostart entry starts.
install(FILES ${blend_pkg_out}/blendstation.service ${blend_pkg_out}/blendstation-gave-up.service
              ${blend_pkg_out}/blendstation-backup.service ${blend_pkg_src}/blendstation-backup.timer
        DESTINATION usr/lib/systemd/user)
install(FILES ${blend_pkg_out}/timers.target.wants/blendstation-backup.timer
        DESTINATION usr/lib/systemd/user/timers.target.wants)
install(FILES ${blend_pkg_src}/blendstation-autostart.desktop DESTINATION etc/xdg/autostart
        RENAME blendstation.desktop)
install(FILES ${blend_pkg_src}/70-blendstation-serial.rules ${blend_pkg_out}/50-blendstation-power.rules
              ${blend_pkg_out}/lightdm-autologin.conf
        DESTINATION usr/share/blendstation/examples)

install(FILES ${blend_pkg_src}/copyright ${blend_pkg_out}/changelog.Debian.gz DESTINATION usr/share/doc/blendstation)
# The manual: its index is docs/README.md, the guides link each other and their pictures by
# relative paths, so they go in as they lie in the tree, uncompressed.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION usr/share/doc/blendstation
        FILES_MATCHING PATTERN "*.md" PATTERN "*.png")
install(FILES ${blend_pkg_out}/man/blendstation.1.gz ${blend_pkg_out}/man/blendstation-newdb.1.gz
              ${blend_pkg_out}/man/blendstation-plant-simulator.1.gz ${blend_pkg_out}/man/blendstation-verify-log.1.gz
              ${blend_pkg_out}/man/blendstation-backup.1.gz
        DESTINATION usr/share/man/man1)
install(FILES ${blend_pkg_src}/lintian-overrides DESTINATION usr/share/lintian/overrides RENAME blendstation)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME blendstation)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE ${blend_package_revision})
set(CPACK_PACKAGE_CONTACT ${BLEND_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${BLEND_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Operator station of the coal-blending line (配煤操作站)")
# The summary is the synopsis; the extended description keeps its lines short for dpkg and apt.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "The blending console of the coal preparation section: set flows to the feeder
controller, live flows and totals from the four belt-scale meters, shift
booking, queries and reports. Includes the database builder and the plant
simulator.")
set(CPACK_PACKAGING_INSTALL_PREFIX /)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# A plant's own program, in no archive area: "misc" among the sections, and "optional" like every
# package that no Debian system needs.
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# logind ends the PC, the CJK font and Qt's Chinese strings make the console readable.
set(CPACK_DEBIAN_PACKAGE_DEPENDS ${blend_depends})
# The alarm tone needs a sound server (Qt plays through the PulseAudio client); without one the
# station runs silent and says so.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "polkitd, cups, pulseaudio | pipewire-pulse")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${blend_pkg_out}/postinst ${blend_pkg_out}/postrm ${blend_pkg_src}/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
