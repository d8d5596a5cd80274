// The reports page and its figures.
import { describe, expect, it, vi } from 'vitest'
import type { ReportData, ReportRow } from '../src/api/report'
import { averageDealCents, barWidth, largestAmount, pct1 } from '../src/views/report/figures'
import { $, $$, has, open, toastTexts, person, useHarness } from './harness'

useHarness()

const admin = { ...person('admin'), id: 1, username: 'admin', name: '王经理', roleText: '管理员' }
const sales = { ...person('sales'), roleText: '销售顾问' }

describe('report figures', () => {
  it.each([
    [[], 1],
    [[{ amount: 0 }, { amount: 0 }], 1],
    [[{ amount: 500 }, { amount: 2000 }, { amount: 0 }], 2000],
  ])('largestAmount(%j) = %d', (rows, top) => {
    expect(largestAmount(rows)).toBe(top)
  })

  it.each([
    [0, 1, 3],
    [1, 100, 3],
    [50, 100, 50],
    [100, 100, 100],
    [2000, 0, 100],
  ])('barWidth(%d of %d) = %d %%', (amount, largest, width) => {
    expect(barWidth(amount, largest)).toBe(width)
  })

  it.each([
    [{ deals: 3, amount: 100000 }, 33333],
    [{ deals: 2, amount: 5 }, 3],
    [{ deals: 0, amount: 100000 }, 0],
    [undefined, 0],
  ])('averageDealCents(%j) = %d', (total, cents) => {
    expect(averageDealCents(total)).toBe(cents)
  })

  it('ratios show one decimal', () => {
    expect([pct1(100 / 3), pct1(25), pct1(0), pct1(undefined), pct1(250)]).toEqual(['33.3', '25.0', '0.0', '0.0', '250.0'])
  })
})

const row = (over: Partial<ReportRow>): ReportRow => ({
  sellerId: 2, sellerName: '赵阳', leads: 0, drives: 0, deals: 0, losses: 0, amount: 0, conversion: 0, lossRate: 0, ...over,
})
const reportOf = (rows: ReportRow[], total: Partial<ReportRow> = {}): ReportData =>
  ({ rows, total: row({ sellerId: 0, sellerName: '合计', ...total }), from: '2026-03-01', to: '2026-03-07' })

describe('reports page', () => {
  it('a consultant gets no account choice and asks with seller 0; the sub-heading shows the answer\'s dates', async () => {
    const Report = vi.fn(async () => reportOf([row({ leads: 4, deals: 1, amount: 0, conversion: 25 })], { leads: 4, deals: 1, conversion: 25 }))
    const ListSellers = vi.fn(async () => [])
    await open('/reports', { user: sales, service: { Report, ListSellers } })
    expect(has('report-seller-choice')).toBe(false)
    expect(ListSellers).not.toHaveBeenCalled()
    expect(Report).toHaveBeenCalledWith(expect.stringMatching(/^\d{4}-\d{2}-01$/), expect.stringMatching(/^\d{4}-\d{2}-\d{2}$/), 0)
    expect($('report-sub').text()).toBe('2026-03-01 至 2026-03-07 · 整体转化率 25.0%')
  })

  it('stops before asking when a bound is cleared or the range is reversed', async () => {
    const Report = vi.fn(async () => reportOf([]))
    await open('/reports', { user: admin, service: { Report, ListSellers: vi.fn(async () => [admin]) } })
    expect(Report).toHaveBeenCalledTimes(1)
    await $('range-from').setValue('')
    await $('filter-search').trigger('click')
    await $('range-from').setValue('2026-03-09')
    await $('range-to').setValue('2026-03-08')
    await $('filter-search').trigger('click')
    expect(Report).toHaveBeenCalledTimes(1)
    expect(toastTexts()).toEqual(['error:请选择统计时间范围', 'error:开始日期不能晚于结束日期'])
  })

  it('draws every bar at 3 % when all amounts are 0, and averages the deal price to whole cents', async () => {
    const rows = [row({ sellerId: 2, leads: 3 }), row({ sellerId: 3, sellerName: '刘思雨', drives: 1 })]
    await open('/reports', { user: admin, service: { Report: vi.fn(async () => reportOf(rows, { deals: 3, amount: 100000 })), ListSellers: vi.fn(async () => []) } })
    const widths = $$('report-bar').map((b) => (b.find('.fill').element as HTMLElement).style.width)
    expect(widths).toEqual(['3%', '3%'])
    expect($('report-average').text()).toBe('¥333.33')
  })
})
