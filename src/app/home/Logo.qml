import QtQuick

// The program's mark: a sail over a green dot on a blue rounded square.
Canvas {
    implicitWidth: 40
    implicitHeight: 40
    Accessible.ignored: true
    onPaint: {
        const ctx = getContext("2d")
        const s = width / 256
        ctx.reset()
        ctx.scale(s, s)
        ctx.fillStyle = "#1E88E5"
        ctx.beginPath()
        ctx.roundedRect(8, 8, 240, 240, 56, 56)
        ctx.fill()
        ctx.strokeStyle = "#FFFFFF"
        ctx.lineJoin = "round"
        ctx.lineCap = "round"
        ctx.lineWidth = 18
        ctx.beginPath()
        ctx.moveTo(64, 176)
        ctx.lineTo(128, 56)
        ctx.lineTo(192, 176)
        ctx.closePath()
        ctx.stroke()
        ctx.lineWidth = 14
        ctx.beginPath()
        ctx.moveTo(128, 56)
        ctx.lineTo(128, 176)
        ctx.stroke()
        ctx.fillStyle = "#2ECC71"
        ctx.beginPath()
        ctx.arc(128, 200, 16, 0, 2 * Math.PI)
        ctx.fill()
    }
}
