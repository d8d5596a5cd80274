import { describe, expect, it, vi } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import type { Dashboard, PendingFollow } from '../src/api/dashboard'
import type { DueReminder } from '../src/api/reminders'
import { OPEN_DUE_EVENT } from '../src/lib/reminders'
import { $, $$, has, open, person, result, router, toastTexts, useHarness } from './harness'

useHarness()

const sales = { ...person('sales'), roleText: '销售顾问' }
const due = (customerId: number, name: string, overdueDays = 0): PendingFollow => ({
  customerId, code: `KH-2026-000${customerId}`, name, phone: '13800001111', model: '海豹 06', status: '跟进中',
  ownerName: '李四', nextAt: '2026-03-07', overdueDays,
})
const reminder = (list: PendingFollow[], count = list.length): DueReminder => ({
  count, remind: true, title: `今日待回访 ${list.length} 位客户`, remindCount: list.length, list,
  desktop: 'shown', desktopError: '', recheckSeconds: 30,
})
const quiet = (count: number): DueReminder => ({ ...reminder([], count), remind: false, title: '', remindCount: 0, desktop: '' })
const emptyPage = () => vi.fn(async () => ({ list: [], total: 0, pending: 0, page: 1, pageSize: 20, totalPage: 1 }))
const board = (pending: PendingFollow[]): Dashboard => ({
  todayLeads: 0, pendingFollow: pending.length, monthDeals: 0, monthAmount: 0, pending, recent: [],
})

describe('reminders in the frame', () => {
  it('shows the badge and the reminder; a follow-up from it leaves the row and checks again as its own change', async () => {
    const DueReminder = vi.fn()
      .mockResolvedValueOnce(reminder([due(1, '张伟', 2), due(2, '李娜')]))
      .mockResolvedValue(quiet(1))
    const customers = [1, 2].map((id) => ({ id, code: `KH-2026-000${id}`, name: id === 1 ? '张伟' : '李娜', status: '跟进中', ownerName: '李四', model: '海豹 06' }))
    const AddFollow = vi.fn(async () => result(true, '跟进记录已保存'))
    await open('/leads', {
      user: sales,
      service: { DueReminder, AddFollow, CustomerOptions: vi.fn(async () => customers), ListCustomers: emptyPage() },
    })
    expect(DueReminder).toHaveBeenCalledWith(false)
    expect($('due-badge').text()).toBe('2')
    expect($('due-reminder-title').text()).toBe('今日待回访 2 位客户')
    expect($$('due-reminder-row').map((r) => r.find('b').text())).toEqual(['张伟', '李娜'])
    expect($$('due-reminder-row')[0].text()).toContain('逾期 2 天')
    expect(has('due-reminder-desktop-failed')).toBe(false)

    await $$('due-reminder-follow')[0].trigger('click')
    await flushPromises()
    expect(has('follow-form')).toBe(true)
    await $('ff-content').setValue('电话回访确认了周末到店看车的时间')
    await $('ff-save').trigger('click')
    await flushPromises()
    expect(AddFollow).toHaveBeenCalledWith(expect.objectContaining({ customerId: 1 }))
    expect(DueReminder).toHaveBeenLastCalledWith(true)
    expect($('due-badge').text()).toBe('1')
    expect($('due-reminder-title').text()).toBe('今日待回访 1 位客户')
    expect($$('due-reminder-row').map((r) => r.find('b').text())).toEqual(['李娜'])
  })

  it('"稍后提醒" snoozes and puts the reminder away; a refused snooze keeps it', async () => {
    const SnoozeReminder = vi.fn()
      .mockResolvedValueOnce(result(false, '保存失败：disk I/O error'))
      .mockResolvedValue(result(true, '将在 1 小时后再次提醒'))
    await open('/leads', { user: sales, service: { DueReminder: vi.fn(async () => reminder([due(1, '张伟')])), SnoozeReminder, ListCustomers: emptyPage() } })
    await $('due-reminder-snooze').trigger('click')
    await flushPromises()
    expect(has('due-reminder')).toBe(true)
    expect(toastTexts()).toContain('error:保存失败：disk I/O error')
    await $('due-reminder-snooze').trigger('click')
    await flushPromises()
    expect(has('due-reminder')).toBe(false)
    expect(toastTexts()).toContain('info:将在 1 小时后再次提醒')
  })

  it('a click on the desktop notification opens the dashboard on its due list', async () => {
    const list = [due(1, '张伟')]
    await open('/leads', { user: sales, service: { DueReminder: vi.fn(async () => reminder(list)), Dashboard: vi.fn(async () => board(list)), ListCustomers: emptyPage() } })
    window.dispatchEvent(new Event(OPEN_DUE_EVENT))
    await flushPromises()
    expect(router.currentRoute.value.path).toBe('/dashboard')
    expect(has('due-card')).toBe(true)
    expect($$('due-row')).toHaveLength(1)
    expect(has('due-reminder')).toBe(false)
  })

  it('no badge without due customers, and a failing check shows nothing', async () => {
    await open('/leads', { user: sales, service: { DueReminder: vi.fn(async () => quiet(0)), ListCustomers: emptyPage() } })
    expect(has('due-badge')).toBe(false)
    expect(has('due-reminder')).toBe(false)
    await open('/leads', { user: sales, service: { DueReminder: vi.fn(async () => { throw new Error('登录状态已失效，请重新登录') }), ListCustomers: emptyPage() } })
    expect(has('due-badge')).toBe(false)
    expect(toastTexts()).toEqual([])
  })

  it('settings: each account turns the desktop notice and the morning time on or off', async () => {
    const SaveReminderSettings = vi.fn(async () => result(true, '提醒设置已保存'))
    await open('/settings?tab=info', {
      user: sales,
      service: {
        DueReminder: vi.fn(async () => quiet(0)),
        GetReminderSettings: vi.fn(async () => ({ notify: true, morningOn: true, morningAt: '08:30' })),
        SaveReminderSettings,
      },
    })
    expect(($('reminder-morning-at').element as HTMLInputElement).value).toBe('08:30')
    await $('reminder-notify').setValue(false)
    await $('reminder-morning-on').setValue(false)
    expect(($('reminder-morning-at').element as HTMLInputElement).disabled).toBe(true)
    await $('reminder-save').trigger('click')
    await flushPromises()
    expect(SaveReminderSettings).toHaveBeenCalledWith({ notify: false, morningOn: false, morningAt: '08:30' })
    expect(toastTexts()).toContain('success:提醒设置已保存')
  })
})
