#!/bin/sh
# Debian's Chromium for the browser tests, killed when chromedriver (its
# parent) ends, so that a killed test leaves no browser running.
exec setpriv --pdeathsig KILL /usr/bin/chromium "$@"
