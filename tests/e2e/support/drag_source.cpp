// A small window of the tests' own that other windows can take a drag from, as a browser offers
// a link or a file manager a file: what it offers is given on its command line.
//
//   tovik-drag-source X Y REPORT KIND DATA
//
// KIND "uri" offers DATA as a link (text/uri-list, and as text too), "text" as text alone. The
// window asks to stand at X, Y and writes to the file REPORT where it stands ("at X Y W H") and,
// after a drag, how the drag ended ("ended" or "failed N", N the toolkit's reason).
#include <cstdio>
#include <cstdlib>
#include <gtk/gtk.h>
#include <string>

namespace {

struct Source {
  std::string report;
  std::string kind;
  std::string data;
  std::string at;
  std::string outcome;

  void write() const {
    const std::string part = report + ".part";
    if (FILE* f = std::fopen(part.c_str(), "w")) {
      std::fprintf(f, "%s\n%s\n", at.c_str(), outcome.c_str());
      std::fclose(f);
      std::rename(part.c_str(), report.c_str());
    }
  }
};

enum Target : guint { uri_list, text };

Source source;

void on_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint info, guint, gpointer) {
  if (info == uri_list) {
    gchar* uris[] = {const_cast<gchar*>(source.data.c_str()), nullptr};
    gtk_selection_data_set_uris(data, uris);
  } else {
    gtk_selection_data_set_text(data, source.data.c_str(), -1);
  }
}

gboolean on_failed(GtkWidget*, GdkDragContext*, GtkDragResult result, gpointer) {
  source.outcome = "failed " + std::to_string(static_cast<int>(result));
  source.write();
  return TRUE;
}

void on_end(GtkWidget*, GdkDragContext*, gpointer) {
  if (source.outcome.empty())
    source.outcome = "ended";
  source.write();
}

// Where the window stands, once the window manager has placed and shown it: a position from
// before it was shown can still change.
bool mapped = false;

void report_position(GtkWidget* w) {
  if (!mapped)
    return;
  int x = 0, y = 0;
  gdk_window_get_origin(gtk_widget_get_window(w), &x, &y);
  source.at = "at " + std::to_string(x) + " " + std::to_string(y) + " " +
              std::to_string(gtk_widget_get_allocated_width(w)) + " " +
              std::to_string(gtk_widget_get_allocated_height(w));
  source.write();
}

gboolean on_map(GtkWidget* w, GdkEvent*, gpointer) {
  mapped = true;
  report_position(w);
  return FALSE;
}

gboolean on_configure(GtkWidget* w, GdkEventConfigure*, gpointer) {
  report_position(w);
  return FALSE;
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: tovik-drag-source X Y REPORT KIND DATA\n");
    return 2;
  }
  gtk_init(nullptr, nullptr);
  source = Source{argv[3], argv[4], argv[5], {}, {}};

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "drag source");
  gtk_window_set_default_size(GTK_WINDOW(window), 160, 100);
  gtk_window_move(GTK_WINDOW(window), std::atoi(argv[1]), std::atoi(argv[2]));
  GtkWidget* box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(box), gtk_label_new("drag me"));
  gtk_container_add(GTK_CONTAINER(window), box);

  GtkTargetEntry uri_targets[] = {{const_cast<gchar*>("text/uri-list"), 0, uri_list},
                                  {const_cast<gchar*>("text/plain"), 0, text},
                                  {const_cast<gchar*>("UTF8_STRING"), 0, text}};
  GtkTargetEntry text_targets[] = {{const_cast<gchar*>("text/plain"), 0, text},
                                   {const_cast<gchar*>("UTF8_STRING"), 0, text}};
  const bool as_uri = source.kind == "uri";
  gtk_drag_source_set(
      box, GDK_BUTTON1_MASK, as_uri ? uri_targets : text_targets, as_uri ? 3 : 2,
      static_cast<GdkDragAction>(GDK_ACTION_COPY | GDK_ACTION_LINK | GDK_ACTION_MOVE));
  g_signal_connect(box, "drag-data-get", G_CALLBACK(on_data_get), nullptr);
  g_signal_connect(box, "drag-failed", G_CALLBACK(on_failed), nullptr);
  g_signal_connect(box, "drag-end", G_CALLBACK(on_end), nullptr);
  g_signal_connect(window, "map-event", G_CALLBACK(on_map), nullptr);
  g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
