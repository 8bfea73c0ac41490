# Sourced first by the journey scripts, with the script's own arguments and $needs set to the
# tools the script uses: skips (exit 77) without one of them, and runs the script again under
# a private Xvfb display unless it already has one.
for tool in $needs; do
  command -v "$tool" >/dev/null || { echo "SKIP: needs $tool"; exit 77; }
done
if [ -z "${HALVION_E2E_PRIVATE_DISPLAY:-}" ]; then
  export HALVION_E2E_PRIVATE_DISPLAY=1
  exec xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" bash "$0" "$@"
fi
