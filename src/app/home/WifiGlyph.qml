import QtQuick

// Three arcs over a dot: the usual sign of a wireless network.
Canvas {
    id: glyph
    property color color: "#1E88E5"
    implicitWidth: 24
    implicitHeight: 24
    Accessible.ignored: true
    onColorChanged: requestPaint()
    onPaint: {
        const ctx = getContext("2d")
        ctx.reset()
        const cx = width / 2
        const cy = height * 0.82
        ctx.strokeStyle = glyph.color
        ctx.fillStyle = glyph.color
        ctx.lineWidth = Math.max(2, width / 11)
        ctx.lineCap = "round"
        for (const r of [width * 0.62, width * 0.42, width * 0.22]) {
            ctx.beginPath()
            ctx.arc(cx, cy, r, -Math.PI * 0.78, -Math.PI * 0.22)
            ctx.stroke()
        }
        ctx.beginPath()
        ctx.arc(cx, cy, width / 14 + 1, 0, 2 * Math.PI)
        ctx.fill()
    }
}
