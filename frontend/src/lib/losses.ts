// The loss chart's bars.
import type { LossDistItem } from '../api/losses'

export interface LossBar {
  reason: string
  count: number
  // Bar width in percent of the row: the largest count is 100, none below 4.
  width: number
  // The share of all losses, rounded to a whole percent.
  percent: number
}

export const MIN_BAR = 4

export function lossBars(dist: readonly LossDistItem[] | null | undefined): LossBar[] {
  const list = dist ?? []
  const max = Math.max(0, ...list.map((d) => d.count))
  return list.map((d) => ({
    reason: d.reason,
    count: d.count,
    width: max > 0 ? Math.max(MIN_BAR, (d.count / max) * 100) : MIN_BAR,
    percent: Math.round(d.ratio),
  }))
}
