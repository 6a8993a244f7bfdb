# Installation into a firmware root file system:
#
#   cmake --install build --prefix /usr        (DESTDIR=<staging root> in the environment)
#
# The programs start each other by fixed paths ("/usr/sbin/launchd" from
# init, "/usr/sbin/sysconf" and "/usr/sbin/update" from update), so the prefix
# of a firmware root is /usr; it is the default here. Links are relative, so a
# staging root stays whole wherever it is unpacked.

if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX /usr CACHE PATH "Install prefix; /usr for a firmware root" FORCE)
endif()
include(GNUInstallDirs)

set(TVX_INIT_LINK /sbin/init CACHE STRING
    "Absolute path in the root file system of the link to utilbox that the kernel starts as init (empty: none)")

if(NOT CMAKE_INSTALL_FULL_SBINDIR STREQUAL "/usr/sbin")
  message(STATUS "Programs install to ${CMAKE_INSTALL_FULL_SBINDIR}; "
                 "init and update start /usr/sbin/launchd, /usr/sbin/sysconf and /usr/sbin/update")
endif()

# tvx_install_program(<target>): the program in the system programs' folder.
function(tvx_install_program target)
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR})
endfunction()

# tvx_install_links(<program> <applet table>): one link per name of the
# table's UTILBOX_APPLET("name", entry) rows beside the program, and the link
# that the kernel starts as init (TVX_INIT_LINK). Links made at install time
# follow a prefix given to "cmake --install --prefix".
function(tvx_install_links program table)
  file(STRINGS ${table} rows REGEX "^UTILBOX_APPLET\\(\"[^\"]+\"")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${table})
  set(names "")
  foreach(row ${rows})
    string(REGEX REPLACE "^UTILBOX_APPLET\\(\"([^\"]+)\".*" "\\1" name "${row}")
    list(APPEND names ${name})
  endforeach()
  if(NOT names)
    message(FATAL_ERROR "No applet names in ${table}")
  endif()
  install(CODE "
    set(tvx_dir \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_SBINDIR}\")
    foreach(tvx_name ${names})
      message(STATUS \"Installing: \${tvx_dir}/\${tvx_name} -> ${program}\")
      file(CREATE_LINK ${program} \"\${tvx_dir}/\${tvx_name}\" SYMBOLIC)
    endforeach()")
  if(TVX_INIT_LINK)
    if(NOT IS_ABSOLUTE "${TVX_INIT_LINK}")
      message(FATAL_ERROR "TVX_INIT_LINK must be an absolute path, not '${TVX_INIT_LINK}'")
    endif()
    get_filename_component(init_dir "${TVX_INIT_LINK}" DIRECTORY)
    # A root whose /sbin is a link to usr/sbin has its init link already.
    install(CODE "
      set(tvx_dir \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_SBINDIR}\")
      file(MAKE_DIRECTORY \"\$ENV{DESTDIR}${init_dir}\")
      file(REAL_PATH \"\$ENV{DESTDIR}${init_dir}\" tvx_init_dir_real)
      file(REAL_PATH \"\${tvx_dir}\" tvx_dir_real)
      if(NOT tvx_init_dir_real STREQUAL tvx_dir_real)
        file(RELATIVE_PATH tvx_target \"${init_dir}\"
             \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_SBINDIR}/${program}\")
        message(STATUS \"Installing: \$ENV{DESTDIR}${TVX_INIT_LINK} -> \${tvx_target}\")
        file(CREATE_LINK \"\${tvx_target}\" \"\$ENV{DESTDIR}${TVX_INIT_LINK}\" SYMBOLIC)
      endif()")
  endif()
endfunction()
