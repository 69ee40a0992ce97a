// A small window at the screen's top left whose whole area is a drag source
// offering the URIs given on the command line as text/uri-list, as a file
// manager does. It quits once a drag has ended.
#include <gtk/gtk.h>

static gchar** uris;

static void onDragDataGet(GtkWidget* w, GdkDragContext* c, GtkSelectionData* data, guint info,
                          guint time, gpointer user) {
  (void)w, (void)c, (void)info, (void)time, (void)user;
  gtk_selection_data_set_uris(data, uris);
}

static void onDragEnd(GtkWidget* w, GdkDragContext* c, gpointer user) {
  (void)w, (void)c, (void)user;
  gtk_main_quit();
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  uris = argv + 1;  // argv[argc] is NULL, as the list wants
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "velmora-drag-source");
  gtk_window_set_default_size(GTK_WINDOW(window), 120, 120);
  gtk_window_move(GTK_WINDOW(window), 0, 0);
  GtkWidget* box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(box), gtk_label_new("drag me"));
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, NULL, 0, GDK_ACTION_COPY);
  gtk_drag_source_add_uri_targets(box);
  g_signal_connect(box, "drag-data-get", G_CALLBACK(onDragDataGet), NULL);
  g_signal_connect(box, "drag-end", G_CALLBACK(onDragEnd), NULL);
  gtk_container_add(GTK_CONTAINER(window), box);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
