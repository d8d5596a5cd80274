import { callBackend } from './backend'

// One account's figures, or the totals (sellerId 0, "合计").
export interface ReportRow {
  sellerId: number
  sellerName: string
  leads: number
  drives: number
  deals: number
  losses: number
  // cents
  amount: number
  // percent, unrounded
  conversion: number
  lossRate: number
}

export interface ReportData {
  rows: ReportRow[]
  total: ReportRow
  from: string
  to: string
}

export interface ReportQuery {
  from: string
  to: string
  sellerId: number
}

export const report = (from: string, to: string, sellerId: number): Promise<ReportData> =>
  callBackend('Report', from, to, sellerId)
