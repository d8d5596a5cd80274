import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import type { Order } from '../src/api/orders'
import { firstFailure, lossRules, orderRules, voidRules } from '../src/lib/checks'
import { answerConfirm, confirmState } from '../src/lib/confirm'
import { toCents } from '../src/lib/format'
import { lossBars } from '../src/lib/losses'
import { balanceCents, orderFields, orderInput } from '../src/lib/orders'
import { appState } from '../src/lib/state'
import { toasts } from '../src/lib/toast'
import LossForm from '../src/views/losses/LossForm.vue'
import OrderForm from '../src/views/orders/OrderForm.vue'
import VoidDialog from '../src/views/orders/VoidDialog.vue'

const order = (over: Partial<Order> = {}): Order => ({
  id: 9, code: 'DD-2026-0009', customerId: 3, customerCode: 'KH-2026-0003', customerName: '陈思远', model: '汉 EV 2026 款',
  vin: 'LGXCE4CB5R0012345', priceCents: 21980000, depositCents: 500000, balanceCents: 21480000, dealDate: '2026-12-01',
  sellerId: 2, sellerName: '赵阳', deliveryDate: '', deliveryPlace: '', status: '正常', voidReason: '', createdAt: '', ...over,
})
const ok = (message: string) => ({ ok: true, message, id: 1, code: '', path: '' })

function bind(methods: Record<string, (...args: unknown[]) => unknown>) {
  const svc: Record<string, ReturnType<typeof vi.fn>> = {}
  for (const [name, fn] of Object.entries(methods)) svc[name] = vi.fn(async (...args: unknown[]) => fn(...args))
  window.App = svc as never
  return svc
}

beforeEach(() => {
  toasts.splice(0)
  appState.user = { id: 2, username: 'zhaoyang', name: '赵阳', role: 'sales', roleText: '销售顾问', status: 'enabled', lastLoginAt: '', createdAt: '', mustChange: false }
})
afterEach(() => {
  delete window.App
  appState.user = null
  answerConfirm(false)
})

describe('order form money', () => {
  it.each([
    ['219,800', 21980000],
    [' 219800 ', 21980000],
    ['1,234.567', 123457],
    ['99.994', 9999],
    ['abc', 0],
    ['-5', 0],
    ['', 0],
  ])('the price %j is sent as %d cents', (price, cents) => {
    const f = { ...orderFields(null, 3, 2), model: '海鸥', price }
    expect(orderInput(f).priceCents).toBe(cents)
    expect(toCents(price)).toBe(cents)
  })

  it('an edited order shows its yuan (12.5 for 1250 cents) and saves the same cents', () => {
    const f = orderFields(order({ priceCents: 1250, depositCents: 50, balanceCents: 1200 }), 0, 7)
    expect([f.price, f.deposit, f.sellerId, f.customerId]).toEqual(['12.5', '0.5', 2, 3])
    expect(orderInput(f)).toMatchObject({ id: 9, priceCents: 1250, depositCents: 50, balanceCents: 1200 })
  })

  it('sends the VIN trimmed in capitals and the balance as price − deposit; shows no balance below 0', () => {
    const f = { ...orderFields(null, 3, 2), price: '219,800', deposit: '5000', vin: ' lgxce4cb5r0012345 ' }
    expect(orderInput(f)).toMatchObject({ vin: 'LGXCE4CB5R0012345', priceCents: 21980000, depositCents: 500000, balanceCents: 21480000 })
    expect(balanceCents('100', '250')).toBe(0)
    expect(balanceCents('abc', '')).toBe(0)
  })

  it('checks customer, model, price, deposit, date and VIN in that order', () => {
    const f = { customerId: 0, model: '', dealDate: '', vin: 'LGXCE4CB5R001234O' }
    const steps: [() => void, string][] = [
      [() => {}, '请选择成交客户'],
      [() => { f.customerId = 3 }, '请选择成交车型'],
      [() => { f.model = '海鸥' }, '请输入有效的成交价格'],
    ]
    for (const [change, message] of steps) {
      change()
      expect(firstFailure(orderRules(f, 0, 0))).toBe(message)
    }
    expect(firstFailure(orderRules(f, 100, 101))).toBe('定金不能大于成交价')
    expect(firstFailure(orderRules(f, 100, 100))).toBe('请选择成交日期')
    f.dealDate = '2026-12-01'
    expect(firstFailure(orderRules(f, 100, 0))).toBe('车架号应为 17 位字母数字（不含 I、O、Q）')
    f.vin = 'lgxce4cb5r0012345'
    expect(firstFailure(orderRules(f, 100, 0))).toBe('')
    f.vin = ''
    expect(firstFailure(orderRules(f, 100, 0))).toBe('')
  })
})

describe('text length checks count characters', () => {
  it.each([
    ['退', '请填写作废原因（不少于 4 个字）'],
    ['  改主意  ', '请填写作废原因（不少于 4 个字）'],
    ['客户反悔', ''],
  ])('void reason %j', (reason, message) => {
    expect(firstFailure(voidRules(reason))).toBe(message)
  })

  it.each([
    ['客户嫌落地价太高了', '战败说明不少于 10 个字，请记录具体情况'],
    [' 客户嫌落地价太高了 ', '战败说明不少于 10 个字，请记录具体情况'],
    ['客户嫌落地价格太高了', ''],
  ])('loss remark %j', (remark, message) => {
    expect(firstFailure(lossRules({ customerId: 4, reason: '价格偏高', remark }))).toBe(message)
  })
})

describe('loss chart bars', () => {
  it('gives the largest count a full bar, none below 4 percent, and whole-percent ratios', () => {
    const bars = lossBars([
      { reason: '价格偏高', count: 50, ratio: 66.666 },
      { reason: '选择他店', count: 24, ratio: 32 },
      { reason: '家人反对', count: 1, ratio: 1.333 },
    ])
    expect(bars.map((b) => [b.reason, b.width, b.percent])).toEqual([
      ['价格偏高', 100, 67],
      ['选择他店', 48, 32],
      ['家人反对', 4, 1],
    ])
  })

  it('draws nothing without a distribution', () => {
    expect(lossBars(undefined)).toEqual([])
    expect(lossBars([])).toEqual([])
  })
})

describe('pipeline dialogs', () => {
  it('the order form sends typed yuan as cents and shows the balance while typing', async () => {
    const svc = bind({ SaveOrder: () => ok('成交订单已保存') })
    appState.dicts = [{ id: 1, type: 'model', value: '汉 EV 2026 款', sortNo: 10, enabled: true }]
    const customer = { id: 3, code: 'KH-2026-0003', name: '陈思远', phone: '13812340001', model: '汉 EV 2026 款', status: '试驾', ownerName: '赵阳' }
    const form = mount(OrderForm, {
      props: { customers: [customer as never], sellers: [appState.user!], customerId: 3 },
      attachTo: document.body,
    })
    await form.get('[data-test=order-model] select').setValue('汉 EV 2026 款')
    await form.get('[data-test=order-price] input').setValue('219,800')
    await form.get('[data-test=order-deposit] input').setValue('20,000.5')
    expect(form.get('[data-test=order-balance]').text()).toBe('¥199,799.5')
    await form.get('[data-test=order-vin] input').setValue('lgxce4cb1r0098765')
    expect((form.get('[data-test=order-vin] input').element as HTMLInputElement).value).toBe('LGXCE4CB1R0098765')
    await form.get('[data-test=order-save]').trigger('click')
    await flushPromises()
    expect(svc.SaveOrder).toHaveBeenCalledWith(expect.objectContaining({
      customerId: 3, model: '汉 EV 2026 款', vin: 'LGXCE4CB1R0098765', priceCents: 21980000, depositCents: 2000050,
      balanceCents: 19979950, sellerId: 2,
    }))
    expect(form.emitted('saved')).toHaveLength(1)
    form.unmount()
    appState.dicts = []
  })

  it('the void dialog refuses a short reason without asking, then asks before voiding', async () => {
    const svc = bind({ VoidOrder: () => ok('订单已作废') })
    const dialog = mount(VoidDialog, { props: { order: order() }, attachTo: document.body })
    await dialog.get('[data-test=void-reason] textarea').setValue('改主意')
    await dialog.get('[data-test=void-submit]').trigger('click')
    await flushPromises()
    expect(dialog.get('[data-test=void-error]').text()).toBe('请填写作废原因（不少于 4 个字）')
    expect(confirmState.open).toBe(false)
    await dialog.get('[data-test=void-reason] textarea').setValue('  客户家人反对  ')
    await dialog.get('[data-test=void-submit]').trigger('click')
    await flushPromises()
    expect(confirmState).toMatchObject({ open: true, title: '确认作废订单', okText: '确认作废', danger: true })
    expect(confirmState.message).toBe('确定作废订单「DD-2026-0009」吗？\n作废后该笔金额将从统计中剔除。')
    answerConfirm(true)
    await flushPromises()
    expect(svc.VoidOrder).toHaveBeenCalledWith(9, '客户家人反对')
    expect(dialog.emitted('voided')).toHaveLength(1)
    dialog.unmount()
  })

  it('the loss form shows a refusal of the service in its error box', async () => {
    const svc = bind({ AddLoss: () => ({ ok: false, message: '已成交客户不能登记战败', id: 0, code: '', path: '' }) })
    appState.dicts = [{ id: 5, type: 'reason', value: '价格偏高', sortNo: 10, enabled: true }]
    const customer = { id: 4, code: 'KH-2026-0004', name: '刘雨桐', phone: '13912340002', model: '海鸥', status: '已成交', ownerName: '赵阳' }
    const form = mount(LossForm, { props: { customers: [customer as never] }, attachTo: document.body })
    await form.get('[data-test=loss-customer] select').setValue('4')
    await flushPromises()
    expect(form.get('[data-test=loss-customer] .hint').text()).toBe('客户编号：KH-2026-0004　归属销售：赵阳')
    await form.get('[data-test=loss-reason] select').setValue('价格偏高')
    await form.get('[data-test=loss-remark] textarea').setValue('客户嫌落地价太高了')
    await form.get('[data-test=loss-save]').trigger('click')
    await flushPromises()
    expect(svc.AddLoss).not.toHaveBeenCalled()
    await form.get('[data-test=loss-remark] textarea').setValue('客户嫌落地价太高了，已在他店下定')
    await form.get('[data-test=loss-save]').trigger('click')
    await flushPromises()
    expect(svc.AddLoss).toHaveBeenCalledWith({ customerId: 4, reason: '价格偏高', remark: '客户嫌落地价太高了，已在他店下定' })
    expect(form.get('[data-test=loss-error]').text()).toBe('已成交客户不能登记战败')
    expect(form.emitted('saved')).toBeUndefined()
    form.unmount()
    appState.dicts = []
  })
})
