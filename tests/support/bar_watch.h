// A window's progress bar watched as GTK paints it during a run, and a real
// key pressed on the X server (XTest, over a connection of its own) at the
// first paint that reaches a share of the bar: what a person sees and does in
// the middle of a run, taken from the paints themselves, with no fixed wait.
#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <vector>

namespace qvel_test {

class TBarWatch {
public:
    // Watches Bar, a GtkProgressBar, and Label, whose text is taken at each
    // of the bar's paints; keys go to Window.
    TBarWatch(GtkWidget* ABar, GtkWidget* ALabel, GtkWindow* AWindow);
    TBarWatch(const TBarWatch&) = delete;
    TBarWatch& operator=(const TBarWatch&) = delete;
    ~TBarWatch();

    // Presses and releases the key named Key (an X key name: "Escape") once,
    // at the first paint of the bar at Share or more of its range.
    void PressAt(double Share, const std::string& Key);

    // The bar's fraction at each of its paints, and the label's text then.
    std::vector<double> Fractions;
    std::vector<std::string> Labels;
    // The fraction painted when the key went out; -1 while it has not.
    double PressedAt() const { return FPressedAt; }

private:
    static gboolean Drawn(GtkWidget* Bar, cairo_t* Cr, gpointer Data);
    void Press();

    struct TKeys;
    GtkWidget* FBar;
    GtkWidget* FLabel;
    GtkWindow* FWindow;
    std::unique_ptr<TKeys> FKeys;
    gulong FHandler = 0;
    double FShare = 2;
    std::string FKey;
    double FPressedAt = -1;
};

} // namespace qvel_test
