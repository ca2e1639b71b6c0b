# Part of `cmake --install`: puts the udev rule STELLO_UDEV_RULE_FILE where
# udev reads it. With STELLO_UDEV_RULES_DIR empty that depends on the prefix
# given at install time: /usr/lib/udev/rules.d, the distribution's folder, for
# the prefix /usr; /etc/udev/rules.d, the administrator's, for any other, as
# udev reads no rules under /usr/local or /opt. file(INSTALL) puts DESTDIR in
# front of either.
set(rules_dir "${STELLO_UDEV_RULES_DIR}")
if(NOT rules_dir)
  if(CMAKE_INSTALL_PREFIX MATCHES "^/usr/?$")
    set(rules_dir /usr/lib/udev/rules.d)
  else()
    set(rules_dir /etc/udev/rules.d)
  endif()
elseif(NOT IS_ABSOLUTE "${rules_dir}")
  set(rules_dir "${CMAKE_INSTALL_PREFIX}/${rules_dir}")
endif()
file(INSTALL DESTINATION "${rules_dir}" TYPE FILE FILES "${STELLO_UDEV_RULE_FILE}")
