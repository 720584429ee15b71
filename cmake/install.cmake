# The installed layout and the Debian package. The install tree is a root
# file system image: "cmake --install build" puts zuvd in /usr/sbin, and
# "cmake --install build --prefix DIR" stages the same tree under DIR.
#   usr/sbin/zuvd                     the host
#   usr/lib/zuv/zuv.so                the extension (zuvd finds it there)
#   usr/lib/zuv/modules/*.so          the standard modules
#   usr/lib/zuv/zuv-home-setup        links them into a home's "ZUV Files/Modules"
#   usr/share/zuv/example-site/       the example site
#   usr/share/doc/zuv/                README, deploy/ (nginx, Apache, operators' guide)
#   usr/include/zuv/zuv_module.h      the module interface, for module authors
#   lib/systemd/system/zuvd.service   the service; settings in etc/default/zuvd
# The home (/var/lib/zuv) is made by the package's postinst, never shipped.
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX "/" CACHE PATH "Root of the installed tree" FORCE)
endif()

install(TARGETS zuvd RUNTIME DESTINATION usr/sbin)
install(TARGETS zuv LIBRARY DESTINATION usr/lib/zuv)

# Every module library of stdmodules/ (and its folders) is a standard module.
function(zuv_install_standard_modules folder)
  get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "MODULE_LIBRARY")
      install(TARGETS ${target} LIBRARY DESTINATION usr/lib/zuv/modules)
    endif()
  endforeach()
  get_property(folders DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
  foreach(sub ${folders})
    zuv_install_standard_modules(${sub})
  endforeach()
endfunction()
zuv_install_standard_modules(${PROJECT_SOURCE_DIR}/stdmodules)

install(PROGRAMS packaging/zuv-home-setup DESTINATION usr/lib/zuv)
install(DIRECTORY examples/site/ DESTINATION usr/share/zuv/example-site
        PATTERN "preferences.txt" EXCLUDE)
# The example's preferences: beside the site's folder, or (older trees) in it.
set(zuv_example_preferences examples/site-home/preferences.txt)
if(NOT EXISTS ${PROJECT_SOURCE_DIR}/${zuv_example_preferences})
  set(zuv_example_preferences examples/site/preferences.txt)
endif()
install(FILES ${zuv_example_preferences} DESTINATION usr/share/zuv
        RENAME example-preferences.txt)
install(FILES README.md DESTINATION usr/share/doc/zuv)
install(FILES docs/deploy/README.md docs/deploy/nginx.conf docs/deploy/apache.conf
        DESTINATION usr/share/doc/zuv/deploy)
install(FILES sdk/include/zuv_module.h DESTINATION usr/include/zuv)
install(FILES packaging/zuvd.service DESTINATION lib/systemd/system)
install(FILES packaging/zuvd.default DESTINATION etc/default RENAME zuvd)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zuv)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "ZUV developers <zuv-dev@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "tag-language page server, run as a FastCGI application server behind nginx or Apache")
set(CPACK_PACKAGING_INSTALL_PREFIX "/")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "nginx | apache2")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/packaging/debian/postinst
    ${PROJECT_SOURCE_DIR}/packaging/debian/prerm
    ${PROJECT_SOURCE_DIR}/packaging/debian/postrm
    ${PROJECT_SOURCE_DIR}/packaging/debian/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
include(CPack)
