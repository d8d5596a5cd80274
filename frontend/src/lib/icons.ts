// One line-icon set on a 24 × 24 grid; every shape is stroked in the current text colour.
// Each icon is a list of [element, attributes]; "p" is shorthand for a path.

type Shape = [string, Record<string, string | number>]

const p = (d: string): Shape => ['path', { d }]
const c = (cx: number, cy: number, r: number): Shape => ['circle', { cx, cy, r }]
const r = (x: number, y: number, width: number, height: number, rx = 2): Shape => [
  'rect', { x, y, width, height, rx },
]

const page = 'M14 3H7a2 2 0 0 0-2 2v14a2 2 0 0 0 2 2h10a2 2 0 0 0 2-2V8z'

export const icons: Record<string, Shape[]> = {
  dashboard: [r(3.5, 3.5, 7, 8.5, 1.8), r(13.5, 3.5, 7, 5, 1.8), r(13.5, 11.5, 7, 9, 1.8), r(3.5, 15, 7, 5.5, 1.8)],
  users: [c(9, 8, 3.5), p('M2.5 20c0-3.6 2.9-6 6.5-6s6.5 2.4 6.5 6'), p('M16 4.6a3.5 3.5 0 0 1 0 6.8'), p('M18 14.4c2.1.8 3.5 2.8 3.5 5.6')],
  follow: [p('M5 4h14a2 2 0 0 1 2 2v9a2 2 0 0 1-2 2h-8l-5 4v-4H5a2 2 0 0 1-2-2V6a2 2 0 0 1 2-2z'), p('M8 9h8'), p('M8 12.5h5')],
  car: [
    p('M5 17H3.8a.8.8 0 0 1-.8-.8V12l2.1-5a2 2 0 0 1 1.8-1.2h10.2a2 2 0 0 1 1.8 1.2L21 12v4.2a.8.8 0 0 1-.8.8H19'),
    p('M9 17h6'), p('M3.5 12h17'), c(7, 17, 2), c(17, 17, 2),
  ],
  order: [p(page), p('M14 3v5h5'), p('M9 13h6'), p('M9 17h4')],
  alert: [p('M10.3 4.2 2.6 17.5a2 2 0 0 0 1.7 3h15.4a2 2 0 0 0 1.7-3L13.7 4.2a2 2 0 0 0-3.4 0z'), p('M12 9.5v4'), p('M12 17h.01')],
  chart: [p('M4 20h16'), p('M7 16.5v-5'), p('M12 16.5V6'), p('M17 16.5v-8')],
  settings: [p('M4 6h9'), p('M17 6h3'), c(15, 6, 2), p('M4 12h3'), p('M11 12h9'), c(9, 12, 2), p('M4 18h11'), p('M19 18h1'), c(17, 18, 2)],
  logs: [p('M9 6h11'), p('M9 12h11'), p('M9 18h11'), p('M4.5 6h.01'), p('M4.5 12h.01'), p('M4.5 18h.01')],
  account: [c(12, 8, 4), p('M4.5 20.5c.8-3.8 3.8-6 7.5-6s6.7 2.2 7.5 6')],
  search: [c(11, 11, 6.5), p('M20 20l-4.2-4.2')],
  plus: [p('M12 5v14'), p('M5 12h14')],
  download: [p('M12 4v11'), p('M7.5 10.5 12 15l4.5-4.5'), p('M5 19.5h14')],
  edit: [p('M15.2 5.2a2.1 2.1 0 0 1 3 3L8 18.4 4 20l1.6-4z'), p('M13.5 7l3.5 3.5')],
  trash: [p('M4 7h16'), p('M10 4h4'), p('M6.5 7l.8 12a2 2 0 0 0 2 1.9h5.4a2 2 0 0 0 2-1.9l.8-12'), p('M10 11v6'), p('M14 11v6')],
  close: [p('M6 6l12 12'), p('M18 6 6 18')],
  check: [p('M5 12.5l4.5 4.5L19 7.5')],
  shield: [p('M12 3l7.5 3v5.5c0 4.5-3.2 8.1-7.5 9.5-4.3-1.4-7.5-5-7.5-9.5V6z'), p('M9 12l2 2 4-4')],
  phone: [p('M5.2 4h3l1.6 4-2 1.3a11 11 0 0 0 5 5l1.3-2 4 1.6v3a2 2 0 0 1-2.1 2A15.5 15.5 0 0 1 3.1 6.1 2 2 0 0 1 5.2 4z')],
  calendar: [r(3.5, 5, 17, 15.5), p('M3.5 10h17'), p('M8 3v4'), p('M16 3v4')],
  clock: [c(12, 12, 8.5), p('M12 7.5V12l3 2')],
  bell: [p('M6 10a6 6 0 0 1 12 0c0 4.5 1.5 6 2 7H4c.5-1 2-2.5 2-7'), p('M10 20a2 2 0 0 0 4 0')],
  'arrow-left': [p('M19 12H5'), p('M11 6l-6 6 6 6')],
  refresh: [p('M19.5 10.5A7.8 7.8 0 0 0 5.8 7.2L4 9'), p('M4 4.5V9h4.5'), p('M4.5 13.5a7.8 7.8 0 0 0 13.7 3.3L20 15'), p('M20 19.5V15h-4.5')],
  upload: [p('M12 15V4'), p('M7.5 8.5 12 4l4.5 4.5'), p('M5 19.5h14')],
  file: [p(page), p('M14 3v5h5')],
  lock: [r(5, 10.5, 14, 10), p('M8 10.5v-3a4 4 0 0 1 8 0v3'), p('M12 14.5v2')],
  logout: [p('M10 4H6a2 2 0 0 0-2 2v12a2 2 0 0 0 2 2h4'), p('M15 8l4 4-4 4'), p('M19 12H9')],
  folder: [p('M3.5 7a2 2 0 0 1 2-2h4l2 2.5h7a2 2 0 0 1 2 2V17a2 2 0 0 1-2 2h-13a2 2 0 0 1-2-2z')],
  'chevron-down': [p('M6 9.5l6 6 6-6')],
  user: [c(12, 12, 9), c(12, 10, 3), p('M6.6 18.3c1.2-2 3.1-3.1 5.4-3.1s4.2 1.1 5.4 3.1')],
  money: [c(12, 12, 9), p('M9 7.5l3 4 3-4'), p('M12 11.5V17'), p('M9 12.5h6'), p('M9 15h6')],
  target: [c(12, 12, 9), c(12, 12, 5), c(12, 12, 1.2)],
  eye: [p('M2.5 12S6 5.5 12 5.5 21.5 12 21.5 12 18 18.5 12 18.5 2.5 12 2.5 12z'), c(12, 12, 3)],
  filter: [p('M4 5h16l-6.2 7.5V19l-3.6-1.8v-4.7z')],
  info: [c(12, 12, 9), p('M12 11v5.5'), p('M12 7.8h.01')],
  dot: [['circle', { cx: 12, cy: 12, r: 3.5, fill: 'currentColor' }]],
}

export function iconShapes(name: string | undefined): Shape[] {
  return (name && Object.prototype.hasOwnProperty.call(icons, name) ? icons[name] : undefined) ?? icons.dot
}
