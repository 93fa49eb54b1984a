#pragma once

namespace tessary {

// Which of a split's two columns has the width the user sets.
enum class ColumnSplitEdge { leading, trailing };

} // namespace tessary
