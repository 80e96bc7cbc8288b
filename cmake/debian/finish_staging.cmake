# Run by cpack after it has installed each component into its staging folder and before
# it builds the Debian packages (CPACK_PRE_BUILD_SCRIPTS; once per package, so it must be
# idempotent): what Debian puts beside every package, usr/share/doc/PACKAGE with its
# copyright and changelog, the manual pages compressed as Debian ships them (without names
# or timestamps inside), and the lintian overrides that a package has, each with its reason.
foreach(component programs lib dev)
  string(TOUPPER ${component} upper)
  set(package ${CPACK_DEBIAN_${upper}_PACKAGE_NAME})
  set(root ${CPACK_TEMPORARY_DIRECTORY}/${component}${CPACK_PACKAGING_INSTALL_PREFIX})
  if(NOT EXISTS ${root})
    continue()
  endif()
  set(doc ${root}/share/doc/${package})
  file(MAKE_DIRECTORY ${doc})
  file(COPY ${CPACK_FLOSK_DEBIAN_DIR}/copyright DESTINATION ${doc})
  execute_process(COMMAND gzip -9nc ${CPACK_FLOSK_DEBIAN_DIR}/changelog
                  OUTPUT_FILE ${doc}/changelog.gz COMMAND_ERROR_IS_FATAL ANY)
  if(EXISTS ${CPACK_FLOSK_DEBIAN_DIR}/${package}.lintian-overrides)
    file(MAKE_DIRECTORY ${root}/share/lintian/overrides)
    file(COPY_FILE ${CPACK_FLOSK_DEBIAN_DIR}/${package}.lintian-overrides
         ${root}/share/lintian/overrides/${package})
  endif()
  file(GLOB_RECURSE pages ${root}/share/man/*)
  foreach(page IN LISTS pages)
    if(NOT page MATCHES "\\.gz$")
      execute_process(COMMAND gzip -9nf ${page} COMMAND_ERROR_IS_FATAL ANY)
    endif()
  endforeach()
endforeach()
