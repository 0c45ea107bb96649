#pragma once

#include "kit/components/ImagePickerSource.h"
#include "kit/ui/View.h"

#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <unordered_map>

namespace kit {

// A scrolling grid of square thumbnail cells over an ImagePickerSource. It draws the cells
// itself (no view per cell), asks the source only for the thumbnails of the cells on screen
// (and a row either side), drops requests whose cells scrolled well away, and keeps the most
// recently shown thumbnails. Scrolls with drags, the mouse wheel and `scrollBy`. A tap on a
// cell that did not fail to load reports its index. Main thread only.
class ImagePickerGridView final : public View {
  public:
    using TapHandler = std::function<void(std::size_t index)>;

    explicit ImagePickerGridView(std::shared_ptr<ImagePickerSource> source);

    // The number of items, once the source has listed them (0 before).
    void setItemCount(std::size_t count);
    [[nodiscard]] std::size_t itemCount() const { return m_count; }
    void setOnTap(TapHandler handler) { m_onTap = std::move(handler); }
    // The scale thumbnails are requested at (pixels per point).
    void setPixelScale(double scale) { m_pixelScale = scale > 0 ? scale : 1; }

    // Scrolling, in points from the top; clamped to the content.
    [[nodiscard]] double contentOffset() const { return m_offset; }
    void setContentOffset(double offset);
    void scrollBy(double dy) { setContentOffset(m_offset + dy); }
    [[nodiscard]] double contentHeight() const;
    [[nodiscard]] double rowPitch() const;
    [[nodiscard]] double cellSide() const;

    // The cell of an item in the view's bounds, and the item under a point of the bounds.
    [[nodiscard]] Rect cellFrame(std::size_t index) const;
    [[nodiscard]] std::optional<std::size_t> indexAt(Point point) const;
    // The items whose cells are at least partly on screen: [first, last).
    struct Range {
        std::size_t first = 0;
        std::size_t last = 0;
        [[nodiscard]] std::size_t size() const { return last - first; }
        [[nodiscard]] bool contains(std::size_t i) const { return i >= first && i < last; }
    };
    [[nodiscard]] Range visibleRange() const;

    enum class CellState { empty, loading, loaded, failed };
    [[nodiscard]] CellState cellState(std::size_t index) const;
    // Marks an item as unreadable (its original failed to load, say): it shows the
    // placeholder. Its taps are still reported, so that the picker can say why.
    void markFailed(std::size_t index);

    void layoutSubviews() override;
    void draw(GraphicsContext& context, Rect rect) override;
    bool scrollWheel(const ScrollEvent& event) override;
    void touchesBegan(const Touch& touch) override;
    void touchesMoved(const Touch& touch) override;
    void touchesEnded(const Touch& touch) override;
    void touchesCancelled(const Touch& touch) override;

    // Columns follow the width: as many as keep each tile at most maxTileSide points wide
    // (a phone shows three or four, a wide window more), never fewer than one.
    [[nodiscard]] std::size_t columnCount() const;
    static constexpr double maxTileSide = 160;
    static constexpr double spacing = 2;

    // The keyboard's selection, drawn as a frame round its cell; none until an arrow key
    // makes one. Moving it scrolls its cell into view.
    [[nodiscard]] std::optional<std::size_t> selectedIndex() const { return m_selected; }
    void setSelectedIndex(std::optional<std::size_t> index);
    // Moves the selection by whole columns and rows (the first arrow selects the first cell),
    // staying within the items.
    void moveSelection(int columns, int rows);
    // How many thumbnails stay cached beyond those on screen.
    static constexpr std::size_t cacheLimit = 600;

  private:
    std::optional<std::size_t> m_selected;
    struct Cell {
        CellState state = CellState::empty;
        std::optional<Image> thumbnail;
        ImagePickerSource::CancelFlag cancelled;
        std::list<std::size_t>::iterator age;
    };
    // Asks for the thumbnails of the cells near the screen and forgets requests far from it.
    void requestVisibleThumbnails();
    void thumbnailArrived(std::size_t index, const ImagePickerSource::CancelFlag& flag,
                          std::optional<Image> image);
    void touch(std::size_t index);
    void trimCache();
    [[nodiscard]] Range rangeWithMargin(double marginRows) const;

    std::shared_ptr<ImagePickerSource> m_source;
    std::size_t m_count = 0;
    double m_offset = 0;
    double m_pixelScale = 1;
    TapHandler m_onTap;
    std::unordered_map<std::size_t, Cell> m_cells;
    // Least recently shown first.
    std::list<std::size_t> m_ages;
    // Touch tracking: a press turns into a drag once it moves past a small distance.
    Point m_pressLocation;
    Point m_lastLocation;
    bool m_pressed = false;
    bool m_dragging = false;
};

} // namespace kit
