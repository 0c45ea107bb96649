/*
 * Lays out the source's items as square cells in rows under a vertical scroll offset, and fetches
 * thumbnails only around what is on screen. All geometry derives from the bounds width:
 * columnCount, then cellSide and rowPitch, then cellFrame, indexAt and rangeWithMargin, so
 * layoutSubviews carries width changes everywhere. A changed offset or a new count calls
 * requestVisibleThumbnails, which cancels far-off loads, starts loads for the visible rows plus a
 * margin, and trims the cache. m_cells and m_ages hold the same indices; each cell keeps an
 * iterator into the age list, which runs from least to most recently wanted, so trimCache evicts
 * from its front.
 */
#include "kit/components/ImagePickerGridView.h"

#include "kit/ui/GraphicsContext.h"
#include "kit/ui/ScrollEvent.h"
#include "kit/ui/Touch.h"

#include <algorithm>
#include <cmath>

namespace kit {

namespace {

// A press that moves further than this (in points) is a drag, not a tap.
constexpr double dragSlop = 8;
// Requests for cells this many rows off screen are dropped; cells a row off are prefetched.
constexpr double prefetchRows = 1;
// Loads further out than keepRows are cancelled, and cells within it are never evicted by
// trimCache.
constexpr double keepRows = 3;

const Color cellColor = Color::rgb8(38, 38, 40);
const Color placeholderColor = Color::rgb8(90, 90, 90);
const Color placeholderMarkColor = Color::rgb8(150, 150, 150);
const Color selectionColor = Color::rgb8(10, 132, 255);

} // namespace

ImagePickerGridView::ImagePickerGridView(std::shared_ptr<ImagePickerSource> source)
    : m_source(std::move(source)) {}

void ImagePickerGridView::setItemCount(std::size_t count) {
    // A new count invalidates every index, so all running loads are flagged cancelled and the
    // whole cache is dropped before anything is requested.
    for (auto& [index, cell] : m_cells)
        if (cell.cancelled)
            cell.cancelled->store(true);
    m_cells.clear();
    m_ages.clear();
    m_count = count;
    // Re-clamps the old offset against the new content height; the explicit request after it
    // covers an offset that did not change and so requested nothing.
    setContentOffset(m_offset);
    requestVisibleThumbnails();
    setNeedsDisplay();
}

std::size_t ImagePickerGridView::columnCount() const {
    const double width = bounds().width();
    // The fewest columns whose tiles are no wider than maxTileSide: the smallest n with
    // n*maxTileSide + (n-1)*spacing >= width. A zero or tiny width still gives one column.
    return static_cast<std::size_t>(
        std::max(1.0, std::ceil((width + spacing) / (maxTileSide + spacing))));
}

double ImagePickerGridView::cellSide() const {
    const auto columns = static_cast<double>(columnCount());
    // Tiles fill the width exactly between n-1 gaps; the side never drops below 1.
    return std::max(1.0, (bounds().width() - (columns - 1) * spacing) / columns);
}

void ImagePickerGridView::setSelectedIndex(std::optional<std::size_t> index) {
    if (index && *index >= m_count)
        index.reset();
    if (index == m_selected)
        return;
    m_selected = index;
    if (m_selected) {
        // Scrolls just far enough to show the whole cell.
        const Rect cell = cellFrame(*m_selected);
        // cellFrame is already offset-relative, so a negative minY means the cell is cut off at
        // the top, and scrolling by that amount brings its top edge to 0.
        if (cell.minY() < 0)
            scrollBy(cell.minY());
        else if (cell.maxY() > bounds().height())
            scrollBy(cell.maxY() - bounds().height());
    }
    setNeedsDisplay();
}

void ImagePickerGridView::moveSelection(int columns, int rows) {
    if (m_count == 0)
        return;
    // With no selection, the first arrow press only selects the first visible item and does not
    // move.
    if (!m_selected) {
        setSelectedIndex(visibleRange().first);
        return;
    }
    const auto perRow = static_cast<long long>(columnCount());
    // Index arithmetic is linear, so left from a row's first cell reaches the previous row's last.
    // With 4 columns, down from 5 gives 9; up from 2 gives -2, which is ignored.
    const long long target = static_cast<long long>(*m_selected) + columns + rows * perRow;
    if (target < 0 || target >= static_cast<long long>(m_count))
        return;
    setSelectedIndex(static_cast<std::size_t>(target));
}

double ImagePickerGridView::rowPitch() const {
    return cellSide() + spacing;
}

double ImagePickerGridView::contentHeight() const {
    const std::size_t columns = columnCount();
    // Rows round up and the last row has no gap below it: 10 items in 4 columns make 3 rows, so
    // with pitch 100 and spacing 2 the height is 298.
    const std::size_t rows = (m_count + columns - 1) / columns;
    return rows == 0 ? 0 : double(rows) * rowPitch() - spacing;
}

void ImagePickerGridView::setContentOffset(double offset) {
    const double limit = std::max(0.0, contentHeight() - bounds().height());
    // A non-finite offset becomes 0; an unchanged offset returns early without requesting or
    // redrawing.
    const double clamped = std::clamp(std::isfinite(offset) ? offset : 0.0, 0.0, limit);
    if (clamped == m_offset)
        return;
    m_offset = clamped;
    requestVisibleThumbnails();
    setNeedsDisplay();
}

Rect ImagePickerGridView::cellFrame(std::size_t index) const {
    const double pitch = rowPitch();
    const std::size_t columns = columnCount();
    const std::size_t row = index / columns, column = index % columns;
    return {static_cast<double>(column) * pitch, static_cast<double>(row) * pitch - m_offset,
            cellSide(), cellSide()};
}

std::optional<std::size_t> ImagePickerGridView::indexAt(Point point) const {
    if (!bounds().contains(point) || point.x < 0)
        return std::nullopt;
    const double pitch = rowPitch();
    const double y = point.y + m_offset;
    // Truncating by the pitch finds the slot; the contains check then rejects the spacing after a
    // tile. With pitch 102 and side 100, x 101 lands in column 0's slot but outside its frame.
    const auto row = static_cast<std::size_t>(y / pitch);
    const auto column = static_cast<std::size_t>(point.x / pitch);
    const std::size_t columns = columnCount();
    if (column >= columns)
        return std::nullopt;
    const std::size_t index = row * columns + column;
    if (index >= m_count || !cellFrame(index).contains(point))
        return std::nullopt; // past the end, or in the gap between cells
    return index;
}

// Whole rows as a half-open range [first, last), clipped to the count; last rounds up so a partly
// shown row counts. Offset 250, height 600, pitch 100, margin 1: rows 1 to 9, so with 4 columns
// items 4 to 40.
ImagePickerGridView::Range ImagePickerGridView::rangeWithMargin(double marginRows) const {
    const double height = bounds().height();
    if (m_count == 0 || height <= 0 || bounds().width() <= 0)
        return {};
    const double pitch = rowPitch();
    const double top = std::max(0.0, m_offset - marginRows * pitch);
    const double bottom = m_offset + height + marginRows * pitch;
    const auto firstRow = static_cast<std::size_t>(top / pitch);
    const auto lastRow = static_cast<std::size_t>(std::ceil(bottom / pitch));
    const std::size_t columns = columnCount();
    const std::size_t first = std::min(m_count, firstRow * columns);
    const std::size_t last = std::min(m_count, lastRow * columns);
    return {first, last};
}

ImagePickerGridView::Range ImagePickerGridView::visibleRange() const {
    return rangeWithMargin(0);
}

ImagePickerGridView::CellState ImagePickerGridView::cellState(std::size_t index) const {
    const auto it = m_cells.find(index);
    return it == m_cells.end() ? CellState::empty : it->second.state;
}

void ImagePickerGridView::markFailed(std::size_t index) {
    if (index >= m_count)
        return;
    auto& cell = m_cells[index];
    if (cell.cancelled)
        cell.cancelled->store(true);
    // operator[] may create the entry; only a fresh one, still empty, needs an age slot, since
    // existing entries already own one.
    if (cell.state == CellState::empty)
        cell.age = m_ages.insert(m_ages.end(), index);
    // Without a flag, a late thumbnail for the cancelled request fails thumbnailArrived's flag
    // comparison, so the failed mark stays.
    cell.cancelled.reset();
    cell.thumbnail.reset();
    cell.state = CellState::failed;
    setNeedsDisplay();
}

// Moves the index to the back of the age list as most recently wanted; called only for indices
// already in m_cells.
void ImagePickerGridView::touch(std::size_t index) {
    auto& cell = m_cells[index];
    m_ages.splice(m_ages.end(), m_ages, cell.age);
}

void ImagePickerGridView::requestVisibleThumbnails() {
    const Range wanted = rangeWithMargin(prefetchRows);
    const Range keep = rangeWithMargin(keepRows);
    // Requests still running for cells far from the screen are given up.
    for (auto it = m_cells.begin(); it != m_cells.end();) {
        // Only loading cells are dropped here; loaded and failed ones wait for trimCache.
        if (it->second.state == CellState::loading && !keep.contains(it->first)) {
            it->second.cancelled->store(true);
            m_ages.erase(it->second.age);
            it = m_cells.erase(it);
        } else {
            ++it;
        }
    }
    if (wanted.size() == 0)
        return;
    // A 93.25-point cell at scale 2 asks for 187 pixels square, never less than 1.
    const int px = std::max(1, int(std::lround(cellSide() * m_pixelScale)));
    const std::weak_ptr<View> weak = weak_from_this();
    for (std::size_t index = wanted.first; index < wanted.last; ++index) {
        if (m_cells.contains(index)) {
            touch(index);
            continue;
        }
        Cell cell;
        cell.state = CellState::loading;
        // The flag is shared with the source so it can stop the work, and kept in the cell to tell
        // this request from later ones for the same index.
        cell.cancelled = std::make_shared<std::atomic<bool>>(false);
        cell.age = m_ages.insert(m_ages.end(), index);
        const auto flag = cell.cancelled;
        m_cells.emplace(index, std::move(cell));
        m_source->loadThumbnail(
            index, {px, px}, flag, [weak, index, flag](std::optional<Image> image) {
                if (auto self = std::static_pointer_cast<ImagePickerGridView>(weak.lock()))
                    self->thumbnailArrived(index, flag, std::move(image));
            });
    }
    trimCache();
}

void ImagePickerGridView::thumbnailArrived(std::size_t index,
                                           const ImagePickerSource::CancelFlag& flag,
                                           std::optional<Image> image) {
    const auto it = m_cells.find(index);
    // A request that was given up, or replaced by a newer one, is ignored.
    if (it == m_cells.end() || it->second.cancelled != flag || flag->load())
        return;
    Cell& cell = it->second;
    // The request is over, so there is no flag left to cancel; a missing or empty image counts as
    // failed.
    cell.cancelled.reset();
    cell.state = image && !image->isEmpty() ? CellState::loaded : CellState::failed;
    cell.thumbnail = std::move(image);
    if (visibleRange().contains(index))
        setNeedsDisplay();
}

void ImagePickerGridView::trimCache() {
    const Range keep = rangeWithMargin(keepRows);
    // Evicts oldest first until at most cacheLimit cells lie beyond the keep range; cells inside
    // it are skipped, so the loop may end over the limit.
    for (auto it = m_ages.begin();
         it != m_ages.end() && m_cells.size() > cacheLimit + keep.size();) {
        const std::size_t index = *it;
        if (keep.contains(index)) {
            ++it;
            continue;
        }
        auto cell = m_cells.find(index);
        // An evicted cell that is still loading has its request cancelled.
        if (cell->second.cancelled)
            cell->second.cancelled->store(true);
        m_cells.erase(cell);
        it = m_ages.erase(it);
    }
}

void ImagePickerGridView::layoutSubviews() {
    View::layoutSubviews();
    // A new width changes the columns and content height, so the offset is clamped again before
    // requesting.
    setContentOffset(m_offset);
    requestVisibleThumbnails();
}

void ImagePickerGridView::draw(GraphicsContext& context, Rect) {
    const Range range = visibleRange();
    for (std::size_t index = range.first; index < range.last; ++index) {
        const Rect frame = cellFrame(index);
        const auto it = m_cells.find(index);
        const CellState state = it == m_cells.end() ? CellState::empty : it->second.state;
        if (state == CellState::failed) {
            // The placeholder: a grey cell with a cross.
            context.setFillColor(placeholderColor);
            context.fillRect(frame);
            // The cross spans the middle 40% of the cell each way.
            const Rect mark = frame.insetBy(frame.width() * 0.3, frame.height() * 0.3);
            context.setStrokeColor(placeholderMarkColor);
            context.setLineWidth(2);
            context.moveTo(mark.origin);
            context.lineTo({mark.maxX(), mark.maxY()});
            context.moveTo({mark.maxX(), mark.minY()});
            context.lineTo({mark.minX(), mark.maxY()});
            context.strokePath();
            continue;
        }
        context.setFillColor(cellColor);
        context.fillRect(frame);
        if (state != CellState::loaded || !it->second.thumbnail)
            continue;
        // Fitted inside the cell, centred.
        const Size size = it->second.thumbnail->size();
        if (size.isEmpty())
            continue;
        // Aspect fit: a 200 by 150 thumbnail in a 100-point cell scales by 0.5 to 100 by 75,
        // sitting 12.5 points down.
        const double fit = std::min(frame.width() / size.width, frame.height() / size.height);
        const double w = size.width * fit, h = size.height * fit;
        context.drawImage(*it->second.thumbnail,
                          Rect(frame.midX() - w / 2, frame.midY() - h / 2, w, h));
    }
    // The ring is drawn last, over the thumbnail; the 1.5 inset keeps the 3-point stroke inside
    // the cell.
    if (m_selected && range.contains(*m_selected)) {
        context.setStrokeColor(selectionColor);
        context.setLineWidth(3);
        context.addRect(cellFrame(*m_selected).insetBy(1.5, 1.5));
        context.strokePath();
    }
}

bool ImagePickerGridView::scrollWheel(const ScrollEvent& event) {
    // The wheel's vertical delta goes to scrollBy unscaled, and the event is always consumed.
    scrollBy(event.delta.y);
    return true;
}

void ImagePickerGridView::touchesBegan(const Touch& touch) {
    m_pressed = true;
    m_dragging = false;
    m_pressLocation = m_lastLocation = touch.location(this);
}

void ImagePickerGridView::touchesMoved(const Touch& touch) {
    if (!m_pressed)
        return;
    const Point p = touch.location(this);
    // A press within dragSlop of where it began may still be a tap; once past it, it stays a drag.
    if (!m_dragging && std::hypot(p.x - m_pressLocation.x, p.y - m_pressLocation.y) > dragSlop)
        m_dragging = true;
    // The content follows the finger: moving up 10 points scrolls by +10. The move that crosses
    // the slop scrolls only its own step.
    if (m_dragging)
        scrollBy(m_lastLocation.y - p.y);
    m_lastLocation = p;
}

void ImagePickerGridView::touchesEnded(const Touch& touch) {
    // A press that became a drag never taps; a tap uses the release point, which may fall in a gap
    // or past the last item.
    const bool tapped = m_pressed && !m_dragging;
    m_pressed = m_dragging = false;
    if (!tapped)
        return;
    const auto index = indexAt(touch.location(this));
    if (!index || !m_onTap)
        return;
    m_onTap(*index);
}

void ImagePickerGridView::touchesCancelled(const Touch&) {
    m_pressed = m_dragging = false;
}

} // namespace kit
