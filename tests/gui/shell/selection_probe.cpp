// Another program that owns both X11 selections (the clipboard and the primary selection) with a
// text, as a candidate's editor or terminal would:
//   shell_selection_probe <text>
// Prints "ready" once it owns them and runs until it is ended.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(&argc, &argv)) return 3;
  const char* text = argv[1];
  for (GdkAtom selection : {GDK_SELECTION_CLIPBOARD, GDK_SELECTION_PRIMARY})
    gtk_clipboard_set_text(gtk_clipboard_get(selection), text, static_cast<gint>(std::strlen(text)));
  std::printf("ready\n");
  std::fflush(stdout);
  gtk_main();
  return 0;
}
