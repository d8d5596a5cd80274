// The report page's derived figures: bar scale and widths, ratios and the average deal price.
import type { ReportRow } from '../../api/report'

// Bars scale to the largest amount; 1 when there is nothing to scale, so no bar divides by 0.
export function largestAmount(rows: readonly Pick<ReportRow, 'amount'>[]): number {
  const top = rows.reduce((m, r) => Math.max(m, Number(r.amount) || 0), 0)
  return top > 0 ? top : 1
}

// Percent of the bar's track that is filled; never below 3 so an empty bar stays visible.
export function barWidth(amount: number, largest: number): number {
  const share = ((Number(amount) || 0) / (largest > 0 ? largest : 1)) * 100
  return Math.min(100, Math.max(3, share))
}

// A ratio of the service (unrounded percent) with one decimal.
export function pct1(value: number | null | undefined): string {
  const n = Number(value ?? 0)
  return (Number.isFinite(n) ? n : 0).toFixed(1)
}

// Amount per deal in whole cents; 0 without deals.
export function averageDealCents(total: Pick<ReportRow, 'amount' | 'deals'> | null | undefined): number {
  const deals = Number(total?.deals) || 0
  if (deals <= 0) return 0
  return Math.round((Number(total?.amount) || 0) / deals)
}
