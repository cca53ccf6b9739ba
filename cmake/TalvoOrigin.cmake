# talvo_check_origin(<variable>): stops the configure step unless the variable
# holds a service origin the app may talk to: an https URL with a host, or an
# http URL whose host is a loopback address (the development service). An
# http origin elsewhere would carry the session token in the clear, and the app
# would otherwise drop an unusable origin for the default one without a word.
function(talvo_check_origin variable)
  set(value "${${variable}}")
  # A host name, an IPv4 address or a bracketed IPv6 address; an optional port
  # and path; no user part, no white space.
  set(host "([A-Za-z0-9-]+(\\.[A-Za-z0-9-]+)*|\\[[0-9A-Fa-f:.]+\\])")
  set(rest "(:[0-9]+)?(/[^ \t\r\n]*)?")
  set(loopback "(localhost|127\\.[0-9]+\\.[0-9]+\\.[0-9]+|\\[::1\\])")
  if(value MATCHES "^https://${host}${rest}$" OR value MATCHES "^http://${loopback}${rest}$")
    return()
  endif()
  message(FATAL_ERROR "${variable} is \"${value}\": a service origin must be https://<host>, or "
                      "http:// on a loopback host (127.0.0.1, localhost, [::1]) for the development service.")
endfunction()
