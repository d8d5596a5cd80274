import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createMemoryHistory, type Router } from 'vue-router'
import App from '../src/App.vue'
import { createAppRouter } from '../src/router'
import { customerRules, firstFailure, followRules, type CustomerFields, type FollowFields } from '../src/lib/checks'
import { forgetListPages } from '../src/composables/useListPage'
import { appState } from '../src/lib/state'
import { toasts } from '../src/lib/toast'
import type { Customer, CustomerQuery } from '../src/api/customers'
import type { User } from '../src/api/types'
import CustomerForm from '../src/views/customers/CustomerForm.vue'
import FollowForm from '../src/views/follows/FollowForm.vue'
import { result } from './answers'

const admin = { id: 1, username: 'admin', name: '王经理', role: 'admin', roleText: '管理员', status: 'enabled', mustChange: false } as User
const seller = { id: 2, username: 'zhaoyang', name: '赵阳', role: 'sales', roleText: '销售顾问', status: 'enabled', mustChange: false } as User
const customer = (over: Partial<Customer> = {}): Customer => ({
  id: 7, code: 'KH-2026-0007', name: '张伟', phone: '13812345678', gender: '男', model: '海鸥', color: '', budget: '',
  source: '抖音', status: '跟进中', ownerId: 2, ownerName: '赵阳', remark: '', createdAt: '', updatedAt: '',
  lastFollowAt: '', nextFollowAt: '', ...over,
})

function bind(methods: Record<string, (...args: unknown[]) => unknown>) {
  const svc: Record<string, ReturnType<typeof vi.fn>> = {}
  for (const [name, fn] of Object.entries(methods)) svc[name] = vi.fn(async (...args: unknown[]) => fn(...args))
  window.App = svc as never
  return svc
}

let wrapper: VueWrapper | undefined
beforeEach(() => {
  toasts.splice(0)
  appState.user = admin
  appState.dicts = [
    { id: 1, type: 'model', value: '海鸥', sortNo: 10, enabled: true },
    { id: 2, type: 'source', value: '抖音', sortNo: 10, enabled: true },
  ]
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = undefined
  delete window.App
})

describe('customer form checks', () => {
  const ok: CustomerFields = { name: '张伟', phone: '13812345678', model: '海鸥', source: '抖音', ownerId: 2 }
  it.each([
    [{ name: '   ' }, '请填写客户姓名'],
    [{ name: '', phone: '' }, '请填写客户姓名'],
    [{ phone: '1381234567' }, '请输入正确的 11 位手机号码'],
    [{ phone: '12812345678' }, '请输入正确的 11 位手机号码'],
    [{ phone: '138-1234-567' }, '请输入正确的 11 位手机号码'],
    [{ phone: ' 13812345678 ', model: '' }, '请选择意向车型'],
    [{ source: '' }, '请选择线索来源'],
    [{ source: '', ownerId: 0 }, '请选择线索来源'],
    [{ ownerId: 0 }, '请选择归属销售'],
    [{}, ''],
  ])('%o → %s', (change, message) => {
    expect(firstFailure(customerRules({ ...ok, ...change }))).toBe(message)
  })
})

describe('follow-up form checks', () => {
  const ok: FollowFields = { customerId: 7, followAt: '2026-03-05T10:00', content: '客户想了解金融方案和置换', nextAt: '' }
  it.each([
    [{ customerId: 0, content: '' }, '请选择要跟进的客户'],
    [{ content: '  客户说再考虑一下吧  ' }, '跟进内容不少于 10 个字，请描述沟通要点'],
    [{ content: '😀😀😀😀😀😀😀😀😀' }, '跟进内容不少于 10 个字，请描述沟通要点'],
    [{ content: '客户说再考虑一下吧吧' }, ''],
    [{ nextAt: '2026-03-04' }, '下次回访时间不能早于本次跟进时间'],
    [{ nextAt: '2026-03-05' }, ''],
    [{ nextAt: '2026-03-04', followAt: '' }, ''],
  ])('%o → %s', (change, message) => {
    expect(firstFailure(followRules({ ...ok, ...change }))).toBe(message)
  })
})

describe('CustomerForm', () => {
  it('stops at the first check without calling the service', async () => {
    const svc = bind({ SaveCustomer: () => result(true, '客户新增成功', 'done', 9) })
    wrapper = mount(CustomerForm, { props: { owners: [admin, seller] }, attachTo: document.body })
    await wrapper.find('[data-test="cf-name"]').setValue('张伟')
    await wrapper.find('[data-test="cf-phone"]').setValue('13812345678')
    await wrapper.find('[data-test="cf-save"]').trigger('click')
    await flushPromises()
    expect(wrapper.find('[data-test="cf-error"]').text()).toBe('请选择意向车型')
    expect(svc.SaveCustomer).not.toHaveBeenCalled()
  })

  it('shows a refusal in the error line, uploads nothing and stays open', async () => {
    const svc = bind({ SaveCustomer: () => result(false, '该手机号已被客户 KH-2026-0003 使用'), UploadAttachment: () => result(true, '') })
    wrapper = mount(CustomerForm, { props: { owners: [admin] }, attachTo: document.body })
    await wrapper.find('[data-test="cf-name"]').setValue('张伟')
    await wrapper.find('[data-test="cf-phone"]').setValue('13812345678')
    await wrapper.find('[data-test="cf-model"] select').setValue('海鸥')
    await wrapper.find('[data-test="cf-source"] select').setValue('抖音')
    const file = new File(['x'], 'a.png')
    const input = wrapper.find('[data-test="cf-file"]')
    Object.defineProperty(input.element, 'files', { value: [file], configurable: true })
    await input.trigger('change')
    await wrapper.find('[data-test="cf-save"]').trigger('click')
    await flushPromises()
    expect(wrapper.find('[data-test="cf-error"]').text()).toBe('该手机号已被客户 KH-2026-0003 使用')
    expect(svc.SaveCustomer).toHaveBeenCalledWith(expect.objectContaining({ id: 0, ownerId: 1, status: '新线索', gender: '未知' }))
    expect(svc.UploadAttachment).not.toHaveBeenCalled()
    expect(wrapper.emitted('saved')).toBeUndefined()
  })

  it('skips a file over 10MB and queues one of exactly 10MB', async () => {
    bind({})
    wrapper = mount(CustomerForm, { props: { owners: [admin] }, attachTo: document.body })
    const sized = (name: string, size: number) => Object.defineProperty(new File([], name), 'size', { value: size })
    const input = wrapper.find('[data-test="cf-file"]')
    Object.defineProperty(input.element, 'files', {
      value: [sized('big.mp4', 12 * 1024 * 1024), sized('ok.pdf', 10 * 1024 * 1024)], configurable: true,
    })
    await input.trigger('change')
    expect(wrapper.findAll('[data-test="cf-queued"]').map((r) => r.text())).toEqual([expect.stringContaining('ok.pdf')])
    expect(toasts.map((t) => t.message)).toEqual(['big.mp4 超过 10MB，已跳过'])
  })

  it('locks a closed status with its hint, and the owner for a consultant', async () => {
    appState.user = seller
    bind({ GetCustomerDetail: () => ({ attachments: [] }) })
    wrapper = mount(CustomerForm, { props: { customer: customer({ status: '已成交' }), owners: [seller] }, attachTo: document.body })
    const status = wrapper.find('[data-test="cf-status"] select').element as HTMLSelectElement
    expect([status.disabled, status.value]).toEqual([true, '已成交'])
    expect(wrapper.find('[data-test="cf-status"] .hint').text()).toBe('成交状态由成交订单管理')
    const owner = wrapper.find('[data-test="cf-owner"] select').element as HTMLSelectElement
    expect([owner.disabled, owner.selectedOptions[0].text]).toEqual([true, '赵阳（销售顾问）'])
  })
})

describe('FollowForm', () => {
  it('sends the follow time with a blank, and an empty one as empty', async () => {
    const svc = bind({ AddFollow: () => result(true, '跟进记录已保存', 'done', 3) })
    wrapper = mount(FollowForm, { props: { customers: [customer()], customerId: 7 }, attachTo: document.body })
    await wrapper.find('[data-test="ff-content"]').setValue('客户想了解金融方案和置换补贴')
    await wrapper.find('[data-test="ff-at"]').setValue('2026-03-05T14:30')
    await wrapper.find('[data-test="ff-save"]').trigger('click')
    await flushPromises()
    expect(svc.AddFollow).toHaveBeenLastCalledWith(expect.objectContaining({ customerId: 7, followAt: '2026-03-05 14:30', way: '电话' }))
    expect(wrapper.emitted('saved')).toHaveLength(1)
    await wrapper.find('[data-test="ff-at"]').setValue('')
    await wrapper.find('[data-test="ff-save"]').trigger('click')
    await flushPromises()
    expect(svc.AddFollow).toHaveBeenLastCalledWith(expect.objectContaining({ followAt: '' }))
  })

  it('shows the customer hint under a locked choice and the consultant note', async () => {
    appState.user = seller
    bind({})
    wrapper = mount(FollowForm, { props: { customers: [customer()], customerId: 7 }, attachTo: document.body })
    expect((wrapper.find('[data-test="customer-picker"]').element as HTMLSelectElement).disabled).toBe(true)
    expect(wrapper.find('[data-test="ff-customer"] .hint').text()).toBe('当前状态：跟进中　归属销售：赵阳　意向车型：海鸥')
    expect(wrapper.find('[data-test="ff-note"]').text()).toBe('跟进人：赵阳　跟进记录将按时间线归档到客户档案')
  })
})

describe('list foot', () => {
  let router: Router
  async function open(path: string, service: Record<string, (...args: unknown[]) => unknown>) {
    bind({
      GetAppInfo: () => ({ productName: 'Lumaret Kestrova', version: '1.0.0', hasUsers: true }),
      CurrentUser: () => admin,
      ListDicts: () => appState.dicts,
      ListSellers: () => [admin, seller],
      ...service,
    })
    appState.ready = false
    forgetListPages()
    router = createAppRouter(createMemoryHistory())
    await router.push(path)
    wrapper = mount(App, { global: { plugins: [router] }, attachTo: document.body })
    await flushPromises()
  }
  const page = (total: number, pending: number, list: unknown[] = []) => ({ list, total, pending, page: 1, pageSize: 20, totalPage: 1 })

  it.each([
    [0, '共 12 位客户', undefined],
    [3, '共 12 位客户', '待回访 3 位'],
  ])('leads with %i due', async (pending, total, text) => {
    await open('/leads', { ListCustomers: () => page(12, pending, [customer()]) })
    expect(wrapper!.find('[data-test="leads-total"]').text()).toBe(total)
    const shown = wrapper!.find('[data-test="leads-pending"]')
    expect(shown.exists() ? shown.text() : undefined).toBe(text)
  })

  it.each([
    [0, undefined],
    [2, '当前待回访 2 位客户'],
  ])('follow-ups with %i due', async (pending, text) => {
    await open('/follows', { ListFollows: () => page(5, pending) })
    expect(wrapper!.find('[data-test="follows-total"]').text()).toBe('共 5 条跟进记录')
    const shown = wrapper!.find('[data-test="follows-pending"]')
    expect(shown.exists() ? shown.text() : undefined).toBe(text)
  })

  it('keeps the filter and page in the address and comes back to them from another page', async () => {
    const asked: CustomerQuery[] = []
    await open('/leads?status=%E8%B7%9F%E8%BF%9B%E4%B8%AD&page=2', {
      ListCustomers: (q) => { asked.push(q as CustomerQuery); return { ...page(45, 0), page: (q as CustomerQuery).page, totalPage: 3 } },
      GetCustomerDetail: () => { throw new Error('客户不存在') },
    })
    expect(asked[0]).toMatchObject({ status: '跟进中', page: 2, keyword: '', ownerId: 0 })
    await wrapper!.get('[data-test="filter-keyword"]').setValue('张')
    await wrapper!.get('[data-test="filter-search"]').trigger('click')
    await flushPromises()
    expect(router.currentRoute.value.query).toEqual({ status: '跟进中', keyword: '张' })
    await wrapper!.findAll('[data-test="pager"] button').find((b) => b.text() === '3')!.trigger('click')
    await flushPromises()
    expect(router.currentRoute.value.query).toEqual({ status: '跟进中', keyword: '张', page: '3' })

    await router.push('/customers/7')
    await flushPromises()
    await router.push('/leads')
    await flushPromises()
    expect(asked[asked.length - 1]).toMatchObject({ status: '跟进中', keyword: '张', page: 3 })
    expect(router.currentRoute.value.query).toEqual({ status: '跟进中', keyword: '张', page: '3' })
    expect((wrapper!.get('[data-test="filter-keyword"]').element as HTMLInputElement).value).toBe('张')

    await wrapper!.get('[data-test="filter-reset"]').trigger('click')
    await flushPromises()
    expect(router.currentRoute.value.query).toEqual({})
  })
})
