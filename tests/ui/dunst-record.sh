#!/bin/sh
# Run by dunst for every notification it shows (see with-desktop.sh): appends
# what it received, one field a line, for the test to read.
{
    printf 'app=%s\n' "$DUNST_APP_NAME"
    printf 'summary=%s\n' "$DUNST_SUMMARY"
    printf 'body=%s\n' "$DUNST_BODY"
} >>"${QUOR_DESKTOP_NOTIFICATIONS:-/dev/null}"
