// Display formatting shared by every page; all on local time, all tolerant of absent values.

const pad = (n: number) => String(n).padStart(2, '0')

function ymd(d: Date): string {
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`
}

export function today(now: Date = new Date()): string {
  return ymd(now)
}

export function monthStart(now: Date = new Date()): string {
  return `${now.getFullYear()}-${pad(now.getMonth() + 1)}-01`
}

export function nowMinute(now: Date = new Date()): string {
  return `${ymd(now)} ${pad(now.getHours())}:${pad(now.getMinutes())}`
}

const grouped = (maxDecimals: number) =>
  new Intl.NumberFormat('en-US', { minimumFractionDigits: 0, maximumFractionDigits: maxDecimals })
const upTo2 = grouped(2)
const upTo3 = grouped(3)

function num(v: unknown): number {
  const n = Number(v ?? 0)
  return Number.isFinite(n) ? n : 0
}

export function fmtMoney(cents: number | null | undefined): string {
  return '¥' + upTo2.format(num(cents) / 100)
}

export function fmtMoneyShort(cents: number | null | undefined): string {
  const yuan = num(cents) / 100
  if (Math.abs(yuan) < 10000) return upTo3.format(yuan)
  const wan = yuan / 10000
  if (Math.abs(wan) >= 100) return Math.round(wan) + '万'
  const text = wan.toFixed(2)
  return (text.endsWith('.00') ? text.slice(0, -3) : text) + '万'
}

export function toCents(text: string | number | null | undefined): number {
  const s = String(text ?? '').replace(/,/g, '').trim()
  if (s === '') return 0
  const n = Number(s)
  if (!Number.isFinite(n) || n < 0) return 0
  // Round the decimal product, not its binary neighbour: 1.005 yuan is 101 cents, not 100.
  return Math.round(Number((n * 100).toFixed(6)))
}

// Cents back to the yuan text of a money input: 21980000 gives 219800, 1250 gives 12.5.
export function yuanText(cents: number | null | undefined): string {
  if (cents === null || cents === undefined || !Number.isFinite(cents)) return ''
  return String(Number((cents / 100).toFixed(2)))
}

export function fmtDate(text: string | null | undefined): string {
  return text ? String(text).slice(0, 10) : '—'
}

export type Tone = 'blue' | 'cyan' | 'amber' | 'purple' | 'green' | 'red' | 'gray'

const tones: Record<string, Tone> = {
  新线索: 'blue',
  跟进中: 'cyan',
  邀约到店: 'amber',
  试驾: 'purple',
  已成交: 'green',
  战败: 'gray',
}

export function statusTone(status: string | null | undefined): Tone {
  return status && Object.prototype.hasOwnProperty.call(tones, status) ? tones[status] : 'gray'
}

export function overdueText(days: number | null | undefined): string {
  const n = num(days)
  return n > 0 ? `逾期 ${n} 天` : ''
}

export function fmtSize(bytes: number | null | undefined): string {
  const n = num(bytes)
  if (n >= 1048576) return (n / 1048576).toFixed(1) + ' MB'
  if (n >= 1024) return Math.round(n / 1024) + ' KB'
  return n + ' B'
}
