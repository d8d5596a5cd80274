import { describe, expect, it } from 'vitest'
import {
  fmtDate, fmtMoney, fmtMoneyShort, fmtSize, monthStart, nowMinute, overdueText, statusTone, toCents, today,
} from '../src/lib/format'

describe('money', () => {
  it.each([
    [123456789, '¥1,234,567.89'],
    [100000, '¥1,000'],
    [150, '¥1.5'],
    [5, '¥0.05'],
    [undefined, '¥0'],
    [null, '¥0'],
  ])('fmtMoney(%s) = %s', (cents, text) => {
    expect(fmtMoney(cents as number)).toBe(text)
  })

  it.each([
    [12345600, '12.35万'],
    [1000000, '1万'],
    [1500000, '1.50万'],
    [100000000, '100万'],
    [500000, '5,000'],
    [12345678, '12.35万'],
    [123456789, '123万'],
    [980000, '9,800'],
    [999999, '9,999.99'],
    [123456789012, '123457万'],
    [undefined, '0'],
  ])('fmtMoneyShort(%s) = %s', (cents, text) => {
    expect(fmtMoneyShort(cents as number)).toBe(text)
  })

  it.each([
    ['1,234.567', 123457],
    ['  88 ', 8800],
    ['0.29', 29],
    ['1.005', 101],
    ['-5', 0],
    ['abc', 0],
    ['', 0],
    [undefined, 0],
    ['Infinity', 0],
  ])('toCents(%j) = %d', (text, cents) => {
    expect(toCents(text as string)).toBe(cents)
  })
})

describe('dates and texts', () => {
  it('fmtDate keeps the day and marks an empty value', () => {
    expect(fmtDate('2026-03-07 14:05:09')).toBe('2026-03-07')
    expect(fmtDate('')).toBe('—')
    expect(fmtDate(undefined)).toBe('—')
  })

  it('today, monthStart and nowMinute are zero-padded local time', () => {
    const d = new Date(2026, 2, 7, 9, 5, 30)
    expect(today(d)).toBe('2026-03-07')
    expect(monthStart(d)).toBe('2026-03-01')
    expect(nowMinute(d)).toBe('2026-03-07 09:05')
  })

  it.each([
    [3, '逾期 3 天'],
    [0, ''],
    [-2, ''],
    [undefined, ''],
  ])('overdueText(%s) = %j', (days, text) => {
    expect(overdueText(days as number)).toBe(text)
  })

  it.each([
    [1023, '1023 B'],
    [1536, '2 KB'],
    [1572864, '1.5 MB'],
    [1048576, '1.0 MB'],
    [undefined, '0 B'],
  ])('fmtSize(%s) = %s', (bytes, text) => {
    expect(fmtSize(bytes as number)).toBe(text)
  })

  it('statusTone maps every status and falls back to gray', () => {
    expect(['新线索', '跟进中', '邀约到店', '试驾', '已成交', '战败', '其他', 'constructor', undefined].map((s) => statusTone(s)))
      .toEqual(['blue', 'cyan', 'amber', 'purple', 'green', 'gray', 'gray', 'gray', 'gray'])
  })
})
