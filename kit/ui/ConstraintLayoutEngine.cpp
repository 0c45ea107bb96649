#include "kit/ui/ConstraintLayoutEngine.h"

#include "kit/core/Fatal.h"
#include "kit/ui/LayoutConstraint.h"
#include "kit/ui/TypeName.h"
#include "kit/ui/View.h"
#include "kit/ui/Window.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <unordered_map>
#include <unordered_set>

namespace kit {

namespace {

// Coefficients this small count as zero after elimination; right-hand sides this far from zero
// (in points) make a contradiction rather than rounding noise.
constexpr double coefficientTolerance = 1e-9;
constexpr double conflictTolerance = 1e-6;

// The unknowns of one placed view, in this order.
enum Unknown : std::size_t { x = 0, width = 1, y = 2, height = 3, unknownsPerView = 4 };

// Linear equations kept in reduced row echelon form, so that each added equation is found at
// once to be new, redundant or contradictory.
class LinearSystem {
  public:
    explicit LinearSystem(std::size_t unknowns) : m_unknowns(unknowns) {}
    [[nodiscard]] std::size_t unknowns() const { return m_unknowns; }

    enum class Outcome { added, redundant, conflicting };

    Outcome add(std::vector<double> row, double rhs) {
        for (const Row& r : m_rows) {
            const double factor = row[r.pivot];
            if (factor == 0)
                continue;
            for (std::size_t j = 0; j < m_unknowns; ++j)
                row[j] -= factor * r.coefficients[j];
            rhs -= factor * r.rhs;
        }
        std::size_t pivot = 0;
        for (std::size_t j = 1; j < m_unknowns; ++j)
            if (std::abs(row[j]) > std::abs(row[pivot]))
                pivot = j;
        if (std::abs(row[pivot]) < coefficientTolerance)
            return std::abs(rhs) < conflictTolerance ? Outcome::redundant : Outcome::conflicting;

        const double scale = row[pivot];
        for (double& c : row)
            c /= scale;
        rhs /= scale;
        row[pivot] = 1;
        for (Row& r : m_rows) {
            const double factor = r.coefficients[pivot];
            if (factor == 0)
                continue;
            for (std::size_t j = 0; j < m_unknowns; ++j)
                r.coefficients[j] -= factor * row[j];
            r.coefficients[pivot] = 0;
            r.rhs -= factor * rhs;
        }
        m_rows.push_back({std::move(row), rhs, pivot});
        return Outcome::added;
    }

    // Whether the equations so far leave the unknown free.
    [[nodiscard]] bool isOpen(std::size_t unknown) const {
        std::vector<double> row(m_unknowns, 0);
        row[unknown] = 1;
        for (const Row& r : m_rows) {
            const double factor = row[r.pivot];
            if (factor == 0)
                continue;
            for (std::size_t j = 0; j < m_unknowns; ++j)
                row[j] -= factor * r.coefficients[j];
        }
        return std::any_of(row.begin(), row.end(),
                           [](double c) { return std::abs(c) >= coefficientTolerance; });
    }

    // Tries `unknown == value`; true when the unknown was still open and now takes the value.
    bool fix(std::size_t unknown, double value) {
        std::vector<double> row(m_unknowns, 0);
        row[unknown] = 1;
        return add(std::move(row), value) == Outcome::added;
    }

    // Once every unknown is fixed, each row reads `pivot == rhs`.
    [[nodiscard]] std::vector<double> solution() const {
        std::vector<double> values(m_unknowns, 0);
        for (const Row& r : m_rows)
            values[r.pivot] = r.rhs;
        return values;
    }

  private:
    struct Row {
        std::vector<double> coefficients;
        double rhs;
        std::size_t pivot;
    };
    std::size_t m_unknowns;
    std::vector<Row> m_rows;
};

// The frame in the superview as layout sees it: the bounds' size about the centre, without the
// transform.
Rect layoutFrame(const View& view) {
    const Size size = view.bounds().size;
    return {view.center().x - size.width / 2, view.center().y - size.height / 2, size.width,
            size.height};
}

Rect convertRect(const Rect& rect, const View& from, const View& to) {
    if (&from == &to)
        return rect;
    const Point a = from.convertPointTo(rect.origin, &to);
    const Point b = from.convertPointTo({rect.maxX(), rect.maxY()}, &to);
    return {std::min(a.x, b.x), std::min(a.y, b.y), std::abs(b.x - a.x), std::abs(b.y - a.y)};
}

// The part of the view's bounds inside the window's safe area, in the view's bounds space.
Rect safeAreaRect(const View& view) {
    const Rect bounds = view.bounds();
    const Window* window = view.window();
    if (!window)
        return bounds;
    const EdgeInsets insets = window->safeAreaInsets();
    const Rect w = window->bounds();
    const Rect safe(w.minX() + insets.left, w.minY() + insets.top,
                    w.width() - insets.left - insets.right,
                    w.height() - insets.top - insets.bottom);
    const Rect local = convertRect(safe, *window, view);
    // Clamped edge by edge, so that a view wholly inside an inset keeps a zero-size guide on
    // the near edge rather than one at the origin.
    const double x0 = std::clamp(local.minX(), bounds.minX(), bounds.maxX());
    const double x1 = std::clamp(local.maxX(), x0, bounds.maxX());
    const double y0 = std::clamp(local.minY(), bounds.minY(), bounds.maxY());
    const double y1 = std::clamp(local.maxY(), y0, bounds.maxY());
    return {x0, y0, x1 - x0, y1 - y0};
}

// Where an anchor's rectangle lies in the host's bounds space, for a view not placed here.
Rect knownRect(const LayoutAnchor& anchor, const View& view, const View& host) {
    if (anchor.isSafeArea())
        return convertRect(safeAreaRect(view), view, host);
    if (&view == &host)
        return host.bounds();
    if (const View* superview = view.superview())
        return convertRect(layoutFrame(view), *superview, host);
    return convertRect(view.bounds(), view, host);
}

// An attribute as a combination of a rectangle's position and size on one axis.
struct AxisTerms {
    bool horizontal;
    double position;
    double size;
};

AxisTerms axisTerms(LayoutAttribute attribute, bool rightToLeft) {
    using A = LayoutAttribute;
    switch (attribute) {
    case A::left:
        return {true, 1, 0};
    case A::right:
        return {true, 1, 1};
    case A::centerX:
        return {true, 1, 0.5};
    case A::width:
        return {true, 0, 1};
    case A::leading:
        return {true, 1, rightToLeft ? 1.0 : 0.0};
    case A::trailing:
        return {true, 1, rightToLeft ? 0.0 : 1.0};
    case A::top:
        return {false, 1, 0};
    case A::bottom:
        return {false, 1, 1};
    case A::centerY:
        return {false, 1, 0.5};
    case A::height:
        return {false, 0, 1};
    }
    return {true, 0, 0};
}

// One constraint as `sum of coefficient * unknown == rhs`.
struct Equation {
    std::vector<std::pair<std::size_t, double>> terms;
    double rhs = 0;
};

void addTerm(Equation& equation, std::size_t unknown, double coefficient) {
    if (coefficient == 0)
        return;
    for (auto& [u, c] : equation.terms)
        if (u == unknown) {
            c += coefficient;
            return;
        }
    equation.terms.emplace_back(unknown, coefficient);
}

// Adds `scale * anchor` to the equation's left side, or for a view not placed here, its value
// to the constant `known`.
void addAnchor(const LayoutAnchor& anchor, double scale, const View& host,
               const std::unordered_map<const View*, std::size_t>& placed, Equation& equation,
               double& known) {
    const auto view = anchor.view();
    const AxisTerms t = axisTerms(anchor.attribute(),
                                  view->effectiveLayoutDirection() == LayoutDirection::rightToLeft);
    if (!anchor.isSafeArea()) {
        if (const auto it = placed.find(view.get()); it != placed.end()) {
            const std::size_t base = it->second * unknownsPerView + (t.horizontal ? x : y);
            addTerm(equation, base, scale * t.position);
            addTerm(equation, base + 1, scale * t.size);
            return;
        }
    }
    const Rect r = knownRect(anchor, *view, host);
    known += scale * (t.horizontal ? t.position * r.minX() + t.size * r.width()
                                   : t.position * r.minY() + t.size * r.height());
}

// The unknowns split into groups that no equation connects, each solved on its own: a
// screen's views mostly depend on a few neighbours along one axis, so the groups are small
// and the elimination, cubic in a group's size, stays cheap.
class PartitionedSystem {
  public:
    PartitionedSystem(std::size_t unknowns, const std::vector<Equation>& equations)
        : m_group(unknowns), m_local(unknowns) {
        std::vector<std::size_t> parent(unknowns);
        for (std::size_t i = 0; i < unknowns; ++i)
            parent[i] = i;
        const auto find = [&](std::size_t i) {
            while (parent[i] != i)
                i = parent[i] = parent[parent[i]];
            return i;
        };
        for (const auto& equation : equations)
            for (std::size_t k = 1; k < equation.terms.size(); ++k)
                parent[find(equation.terms[k].first)] = find(equation.terms[0].first);
        std::unordered_map<std::size_t, std::size_t> groupOfRoot;
        std::vector<std::size_t> sizes;
        for (std::size_t i = 0; i < unknowns; ++i) {
            const auto [it, added] = groupOfRoot.emplace(find(i), sizes.size());
            if (added)
                sizes.push_back(0);
            m_group[i] = it->second;
            m_local[i] = sizes[it->second]++;
        }
        for (std::size_t size : sizes)
            m_systems.emplace_back(size);
    }

    LinearSystem::Outcome add(const Equation& equation) {
        const std::size_t group = m_group[equation.terms.front().first];
        std::vector<double> row(m_systems[group].unknowns(), 0);
        for (const auto& [unknown, coefficient] : equation.terms)
            row[m_local[unknown]] = coefficient;
        return m_systems[group].add(std::move(row), equation.rhs);
    }

    [[nodiscard]] bool isOpen(std::size_t unknown) const {
        return m_systems[m_group[unknown]].isOpen(m_local[unknown]);
    }
    void fix(std::size_t unknown, double value) {
        m_systems[m_group[unknown]].fix(m_local[unknown], value);
    }

    [[nodiscard]] std::vector<double> solution() const {
        std::vector<std::vector<double>> parts;
        for (const auto& system : m_systems)
            parts.push_back(system.solution());
        std::vector<double> values(m_group.size());
        for (std::size_t i = 0; i < values.size(); ++i)
            values[i] = parts[m_group[i]][m_local[i]];
        return values;
    }

  private:
    std::vector<std::size_t> m_group;
    std::vector<std::size_t> m_local;
    std::vector<LinearSystem> m_systems;
};

const View* rootOf(const View& view) {
    const View* root = &view;
    while (root->superview())
        root = root->superview();
    return root;
}

std::string describe(const View& view) {
    return unqualifiedTypeName(typeid(view));
}

ConstraintLayoutEngine::IssueHandler& issueHandler() {
    static ConstraintLayoutEngine::IssueHandler handler = [](const std::string& issue) {
        std::fprintf(stderr, "Layout: %s\n", issue.c_str());
    };
    return handler;
}

} // namespace

ConstraintLayoutEngine::~ConstraintLayoutEngine() {
    for (const auto& constraint : m_constraints) {
        constraint->m_engine = nullptr;
        constraint->m_host = nullptr;
    }
}

ConstraintLayoutEngine& ConstraintLayoutEngine::of(View& host) {
    if (LayoutEngine* engine = host.layoutEngine()) {
        if (auto* constraints = dynamic_cast<ConstraintLayoutEngine*>(engine))
            return *constraints;
        fatal("ConstraintLayoutEngine: a " + describe(host) +
              " with a layout engine of its own cannot host constraints");
    }
    auto engine = std::make_shared<ConstraintLayoutEngine>();
    auto& result = *engine;
    host.setLayoutEngine(std::move(engine));
    return result;
}

void ConstraintLayoutEngine::add(std::shared_ptr<LayoutConstraint> constraint, View& host) {
    constraint->m_engine = this;
    constraint->m_host = &host;
    m_constraints.push_back(std::move(constraint));
}

void ConstraintLayoutEngine::remove(LayoutConstraint& constraint) {
    constraint.m_engine = nullptr;
    constraint.m_host = nullptr;
    // The erased pointer may hold the last reference: keep the constraint alive until done.
    const auto keep = constraint.shared_from_this();
    std::erase_if(m_constraints, [&](const auto& c) { return c.get() == &constraint; });
}

ConstraintLayoutEngine::IssueHandler ConstraintLayoutEngine::setIssueHandler(IssueHandler handler) {
    auto previous = std::move(issueHandler());
    issueHandler() = std::move(handler);
    return previous;
}

void ConstraintLayoutEngine::dropStale(View& host) {
    const View* root = rootOf(host);
    std::erase_if(m_constraints, [&](const std::shared_ptr<LayoutConstraint>& c) {
        const auto placed = c->m_placed.lock();
        const auto first = c->m_first.view();
        const auto second = c->m_second ? c->m_second->view() : nullptr;
        const bool live = placed && placed->superview() == &host && first &&
                          rootOf(*first) == root &&
                          (!c->m_second || (second && rootOf(*second) == root));
        if (live)
            return false;
        c->m_engine = nullptr;
        c->m_host = nullptr;
        return true;
    });
}

void ConstraintLayoutEngine::layout(View& host) {
    // The pass may drop constraints and views may go away while it runs; hold what it reads.
    const auto keep = m_constraints;
    dropStale(host);

    std::unordered_set<const View*> placedSet;
    for (const auto& c : m_constraints)
        placedSet.insert(c->m_placed.lock().get());
    std::vector<View*> placed;
    std::unordered_map<const View*, std::size_t> index;
    for (const auto& child : host.subviews()) {
        if (!placedSet.contains(child.get()))
            continue;
        index.emplace(child.get(), placed.size());
        placed.push_back(child.get());
    }
    std::vector<std::string> issues;
    if (placed.empty()) {
        report(std::move(issues));
        return;
    }

    // first == second * multiplier + constant, with the known parts moved to the right.
    std::vector<Equation> equations;
    std::vector<const LayoutConstraint*> sources;
    for (const auto& c : m_constraints) {
        Equation equation;
        double known = 0;
        addAnchor(c->m_first, 1, host, index, equation, known);
        if (c->m_second)
            addAnchor(*c->m_second, -c->m_multiplier, host, index, equation, known);
        std::erase_if(equation.terms, [](const auto& term) { return term.second == 0; });
        if (equation.terms.empty())
            continue;
        equation.rhs = c->m_constant - known;
        equations.push_back(std::move(equation));
        sources.push_back(c.get());
    }
    PartitionedSystem system(placed.size() * unknownsPerView, equations);
    for (std::size_t i = 0; i < equations.size(); ++i)
        if (system.add(equations[i]) == LinearSystem::Outcome::conflicting)
            issues.push_back(sources[i]->description() +
                             " contradicts the constraints before it and was left out");

    // Unknowns left open keep their current value; an open size first takes the view's
    // intrinsic content size (measured only then: measuring text is not free). Sizes go before
    // positions, so that a centred view left without a width keeps its width and stays
    // centred, rather than keeping its left edge.
    for (std::size_t i = 0; i < placed.size(); ++i) {
        const View& view = *placed[i];
        const Rect frame = layoutFrame(view);
        const std::size_t base = i * unknownsPerView;
        std::optional<std::optional<Size>> intrinsic;
        const auto naturalSize = [&] {
            if (!intrinsic)
                intrinsic = view.intrinsicContentSize();
            return *intrinsic;
        };
        std::vector<std::string> open;
        if (system.isOpen(base + width)) {
            const auto natural = naturalSize();
            system.fix(base + width, natural ? natural->width : frame.width());
            if (!natural)
                open.emplace_back("width");
        }
        if (system.isOpen(base + height)) {
            const auto natural = naturalSize();
            system.fix(base + height, natural ? natural->height : frame.height());
            if (!natural)
                open.emplace_back("height");
        }
        if (system.isOpen(base + x)) {
            system.fix(base + x, frame.minX());
            open.emplace_back("horizontal position");
        }
        if (system.isOpen(base + y)) {
            system.fix(base + y, frame.minY());
            open.emplace_back("vertical position");
        }
        if (!open.empty()) {
            std::string text =
                describe(view) + " in " + describe(host) + ": the constraints leave its ";
            for (std::size_t k = 0; k < open.size(); ++k)
                text += (k == 0 ? "" : k + 1 == open.size() ? " and " : ", ") + open[k];
            issues.push_back(text + " open; it keeps the current value");
        }
    }

    const std::vector<double> values = system.solution();
    for (std::size_t i = 0; i < placed.size(); ++i) {
        View& view = *placed[i];
        const std::size_t base = i * unknownsPerView;
        const Size size{std::max(0.0, values[base + width]), std::max(0.0, values[base + height])};
        const Point center{values[base + x] + size.width / 2, values[base + y] + size.height / 2};
        // Only real changes: setting a geometry value ends its running animations.
        if (view.bounds().size != size)
            view.setBounds(Rect(view.bounds().origin, size));
        if (view.center() != center)
            view.setCenter(center);
    }
    report(std::move(issues));
}

void ConstraintLayoutEngine::report(std::vector<std::string> issues) {
    if (issues == m_issues)
        return;
    const auto& handler = issueHandler();
    for (const auto& issue : issues)
        if (handler && std::find(m_issues.begin(), m_issues.end(), issue) == m_issues.end())
            handler(issue);
    m_issues = std::move(issues);
}

} // namespace kit
