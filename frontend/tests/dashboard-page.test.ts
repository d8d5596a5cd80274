import { describe, expect, it, vi } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import type { Dashboard, PendingFollow } from '../src/api/dashboard'
import { $, $$, has, open, person, result, toastTexts, useHarness } from './harness'

useHarness()

const admin = { ...person('admin'), id: 1, username: 'admin', name: '王经理', roleText: '管理员' }
const sales = { ...person('sales'), roleText: '销售顾问' }

const due = (over: Partial<PendingFollow>): PendingFollow => ({
  customerId: 1, code: 'KH-2026-0001', name: '张伟', phone: '13800001111', model: '海豹 06', status: '跟进中',
  ownerName: '赵阳', nextAt: '2026-03-07', overdueDays: 0, ...over,
})
const board = (over: Partial<Dashboard> = {}): Dashboard => ({
  todayLeads: 3, pendingFollow: 2, monthDeals: 4, monthAmount: 12345678, pending: [], recent: [], ...over,
})

describe('dashboard page', () => {
  it('a failing first load leaves only the heading and shows the error', async () => {
    await open('/dashboard', { user: admin, service: { Dashboard: vi.fn(async () => { throw new Error('Error: 登录状态已失效，请重新登录') }) } })
    expect($('page').find('h1').text()).toBe('首页看板')
    expect(has('stat-todayLeads')).toBe(false)
    expect(has('dash-loading')).toBe(false)
    expect(toastTexts()).toContain('error:登录状态已失效，请重新登录')
  })

  it('greets by role, shows the figures and marks due today and overdue entries', async () => {
    const pending = [due({ customerId: 7, overdueDays: 4, nextAt: '2026-03-03' }), due({ customerId: 8, name: '李娜' })]
    await open('/dashboard', { user: sales, service: { Dashboard: vi.fn(async () => board({ pending })) } })
    expect($('dash-sub').text()).toBe('我的客户经营概览 · 数据实时统计自本地数据库')
    expect($('stat-monthAmount').text()).toBe('12.35万')
    expect($$('due-when').map((w) => w.text())).toEqual(['逾期 4 天', '今日到期'])
    expect($$('due-meta')[0].text()).toBe('13800001111 · 海豹 06 · 赵阳')
  })

  it('"去跟进" opens no form when the customer choices cannot be loaded', async () => {
    await open('/dashboard', {
      user: admin,
      service: {
        Dashboard: vi.fn(async () => board({ pending: [due({})] })),
        CustomerOptions: vi.fn(async () => { throw new Error('读取失败') }),
      },
    })
    expect($('dash-sub').text()).toMatch(/^全店客户经营概览/)
    await $('due-follow').trigger('click')
    await flushPromises()
    expect(has('follow-form')).toBe(false)
    expect(toastTexts()).toContain('error:读取失败')
  })

  it('after a saved follow-up reloads, then confirms', async () => {
    const Dashboard = vi.fn(async () => board({ pending: [due({})] }))
    const customer = { id: 1, code: 'KH-2026-0001', name: '张伟', phone: '13800001111', status: '跟进中', ownerName: '赵阳', model: '海豹 06' }
    const AddFollow = vi.fn(async () => result(true, '跟进记录已保存'))
    await open('/dashboard', { user: admin, service: { Dashboard, AddFollow, CustomerOptions: vi.fn(async () => [customer]) } })
    await $('due-follow').trigger('click')
    await flushPromises()
    expect(has('follow-form')).toBe(true)
    await $('ff-content').setValue('电话回访确认了周末到店看车的时间')
    await $('ff-save').trigger('click')
    await flushPromises()
    expect(AddFollow).toHaveBeenCalledWith(expect.objectContaining({ customerId: 1 }))
    expect(has('follow-form')).toBe(false)
    expect(Dashboard).toHaveBeenCalledTimes(2)
    expect(toastTexts()).toEqual(['success:跟进记录已保存', 'success:跟进已记录，回访计划已更新'])
  })
})
