// Sanitizer builds: memory the desktop libraries keep for the life of the process is theirs,
// not a leak of ours. Compiled into the client (not into the shell's library, where the linker
// would never pull it in); the desktop test programs run under scripts/leak-filter.sh instead,
// which tells the libraries' leaks from ours by the frame that allocated them.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n"
         "leak:libjavascriptcoregtk-4.1.so\n"
         "leak:libwebkit2gtk-4.1.so\n"
         "leak:libdbus-1.so\n"
         "leak:libgtk-3.so\n"
         "leak:libgdk-3.so\n"
         "leak:libpango-1.0.so\n"
         "leak:libpangoft2-1.0.so\n"
         "leak:libcairo.so\n"
         "leak:libharfbuzz.so\n"
         "leak:libatk-bridge-2.0.so\n"
         "leak:libatspi.so\n"
         "leak:libgobject-2.0.so\n";
}
