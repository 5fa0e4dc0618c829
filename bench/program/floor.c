/* The floor a web-view tray program cannot start or idle below: one GTK 3 window holding one
 * WebKitWebView that loads one static page, and nothing else. The whole-program benchmark
 * measures Pelmoranth beside it in the same session, as ratios to it.
 * Usage: floor <title> <page URI> */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

int main(int argc, char** argv) {
  if (argc != 3) {
    g_printerr("usage: floor <title> <page URI>\n");
    return 2;
  }
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), argv[1]);
  gtk_window_set_default_size(GTK_WINDOW(window), 440, 680);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[2]);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
