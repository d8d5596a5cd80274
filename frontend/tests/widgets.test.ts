import { afterEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h, nextTick } from 'vue'
import { flushPromises, mount } from '@vue/test-utils'
import BaseModal from '../src/components/BaseModal.vue'
import ConfirmHost from '../src/components/ConfirmHost.vue'
import CustomerPicker from '../src/components/CustomerPicker.vue'
import DateInput from '../src/components/DateInput.vue'
import type { Customer } from '../src/api/customers'
import { answerConfirm, confirmDialog, confirmState } from '../src/lib/confirm'
import { toast, toasts } from '../src/lib/toast'

const escape = () => window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))

afterEach(() => {
  answerConfirm(false)
  document.body.innerHTML = ''
})

describe('BaseModal', () => {
  it('a closable dialog closes on its close button, Escape and a press outside', async () => {
    const w = mount(BaseModal, { props: { title: '新增账号' }, slots: { default: '<p class="inside">x</p>' } })
    await w.get('[data-test=modal-close]').trigger('click')
    escape()
    await w.get('[data-test=modal-mask]').trigger('mousedown')
    await w.get('.inside').trigger('mousedown')
    await w.get('.modal').trigger('mousedown')
    expect(w.emitted('close')).toHaveLength(3)
  })

  it('a non-closable dialog has no close button and ignores Escape and presses outside', async () => {
    const w = mount(BaseModal, { props: { title: '请先修改初始密码', closable: false } })
    expect(w.find('[data-test=modal-close]').exists()).toBe(false)
    escape()
    await w.get('[data-test=modal-mask]').trigger('mousedown')
    expect(w.emitted('close')).toBeUndefined()
  })

  it('draws the foot strip only with a footer, and the size class', () => {
    const plain = mount(BaseModal, { props: { size: 'sm', desc: '说明' } })
    expect(plain.find('.modal-foot').exists()).toBe(false)
    expect(plain.get('.modal').classes()).toContain('modal-sm')
    expect(plain.get('.modal-desc').text()).toBe('说明')
    const withFoot = mount(BaseModal, { slots: { footer: '<button>保存</button>' } })
    expect(withFoot.find('.modal-foot').exists()).toBe(true)
  })

  it('Escape reaches only the innermost dialog, none under a confirmation, none once hidden', () => {
    const outerClose = vi.fn()
    const innerClose = vi.fn()
    const outer = mount(BaseModal, { props: { onClose: outerClose } })
    const inner = mount(BaseModal, { props: { onClose: innerClose } })
    escape()
    expect([outerClose.mock.calls.length, innerClose.mock.calls.length]).toEqual([0, 1])

    inner.unmount()
    void confirmDialog({ message: '确定？' })
    escape()
    expect(outerClose).not.toHaveBeenCalled()
    answerConfirm(false)
    escape()
    expect(outerClose).toHaveBeenCalledTimes(1)

    outer.unmount()
    escape()
    expect(outerClose).toHaveBeenCalledTimes(1)
    expect(innerClose).toHaveBeenCalledTimes(1)
  })
})

describe('confirmDialog', () => {
  const Host = defineComponent(() => () => h(ConfirmHost))

  it.each([
    ['confirm-ok', 'click', true],
    ['confirm-cancel', 'click', false],
    ['confirm-close', 'click', false],
    ['confirm', 'mousedown', false],
  ])('%s (%s) answers %s', async (hook, event, answer) => {
    const w = mount(Host)
    const asked = confirmDialog({ title: '删除客户', message: '第一行\n第二行', okText: '删除', danger: true })
    await nextTick()
    expect(w.get('.modal-title').text()).toBe('删除客户')
    expect(w.get('[data-test=confirm-ok]').classes()).toContain('btn-danger')
    await w.get(`[data-test=${hook}]`).trigger(event)
    await expect(asked).resolves.toBe(answer)
    await nextTick()
    expect(w.find('[data-test=confirm]').exists()).toBe(false)
  })

  it('uses the defaults, and Escape leaves it open', async () => {
    const w = mount(Host)
    const asked = confirmDialog()
    await nextTick()
    expect(w.get('.modal-title').text()).toBe('请确认')
    expect(w.get('[data-test=confirm-ok]').text()).toBe('确定')
    expect(w.get('[data-test=confirm-cancel]').text()).toBe('取消')
    expect(w.get('[data-test=confirm-ok]').classes()).toContain('btn-primary')
    escape()
    await nextTick()
    expect(confirmState.open).toBe(true)
    await w.get('[data-test=confirm-ok]').trigger('click')
    await expect(asked).resolves.toBe(true)
  })
})

describe('toast', () => {
  it('each entry leaves after its own time, ids counting up', () => {
    vi.useFakeTimers()
    try {
      toasts.splice(0)
      const a = toast.ok('已保存')
      const b = toast.err('保存失败')
      const c = toast.info('请先修改初始密码')
      expect([b, c]).toEqual([a + 1, a + 2])
      expect(toasts.map((t) => t.type)).toEqual(['success', 'error', 'info'])
      vi.advanceTimersByTime(2600)
      expect(toasts.map((t) => t.id)).toEqual([b])
      vi.advanceTimersByTime(999)
      expect(toasts).toHaveLength(1)
      vi.advanceTimersByTime(1)
      expect(toasts).toHaveLength(0)
    } finally {
      vi.useRealTimers()
    }
  })
})

describe('DateInput', () => {
  const mountDate = async (props: Record<string, unknown>) => {
    const w = mount(DateInput, { props, attachTo: document.body })
    await nextTick()
    return w
  }
  const type = async (w: ReturnType<typeof mount>, text: string) => {
    const input = w.get('input').element as HTMLInputElement
    input.value = text
    input.dispatchEvent(new Event('input'))
    await nextTick()
  }

  it('shows a date as YYYY-MM-DD and an empty one as its placeholder, whatever the locale', async () => {
    const w = await mountDate({ modelValue: '2026-03-07', placeholder: '开始日期' })
    expect((w.get('input').element as HTMLInputElement).value).toBe('2026-03-07')
    await w.setProps({ modelValue: '' })
    expect((w.get('input').element as HTMLInputElement).value).toBe('')
    expect(w.get('input').attributes('placeholder')).toBe('开始日期')
  })

  it('takes typed whole dates only, and clearing; a date-time keeps the local field\'s "T"', async () => {
    const day = await mountDate({ modelValue: '' })
    for (const text of ['2026-1', '2026-02-30', '2026/03/07']) await type(day, text)
    expect(day.emitted('update:modelValue')).toBeUndefined()
    await type(day, '2026-03-07')
    await type(day, '')
    expect(day.emitted('update:modelValue')).toEqual([['2026-03-07'], ['']])

    const minute = await mountDate({ modelValue: '2026-03-07T09:05', time: true })
    expect((minute.get('input').element as HTMLInputElement).value).toBe('2026-03-07 09:05')
    await type(minute, '2026-03-08 24:00')
    await type(minute, '2026-03-08 18:30')
    expect(minute.emitted('update:modelValue')).toEqual([['2026-03-08T18:30']])
  })
})

describe('CustomerPicker', () => {
  const customer = (id: number, name: string, phone: string) =>
    ({ id, code: `KH-2026-${String(id).padStart(4, '0')}`, name, phone, status: '跟进中', ownerName: '赵阳', model: '唐' }) as Customer
  afterEach(() => { delete window.App })

  it('narrows the choices as the user types name, phone or code, and picks a single match', async () => {
    const list = [customer(1, '张伟', '13800000001'), customer(2, '李娜', '13900000002'), customer(3, '张敏', '13700000003')]
    const w = mount(CustomerPicker, { props: { customers: list, modelValue: 0 } })
    const options = () => w.findAll('select option').map((o) => o.text())
    await w.get('[data-test=customer-search]').setValue('张')
    expect(options()).toEqual(['请选择客户', '张伟 · 13800000001 · KH-2026-0001', '张敏 · 13700000003 · KH-2026-0003'])
    await w.get('[data-test=customer-search]').setValue('0002')
    expect(w.emitted('update:modelValue')).toEqual([[2]])
  })

  it('asks the service for what the text alone cannot tell (pinyin, far customers), only the latest answer counting', async () => {
    let answer: (list: Customer[]) => void = () => {}
    const SearchCustomerOptions = vi.fn(
      (kw: string) =>
        new Promise<Customer[]>((resolve) => {
          answer = resolve
          void kw
        }),
    )
    window.App = { SearchCustomerOptions } as never
    vi.useFakeTimers()
    try {
      const list = [customer(1, '张伟', '13800000001'), customer(2, '李娜', '13900000002')]
      const w = mount(CustomerPicker, { props: { customers: list, modelValue: 0 } })
      const options = () => w.findAll('select option').map((o) => o.text())
      await w.get('[data-test=customer-search]').setValue('zw')
      expect(options()).toEqual(['请选择客户', '正在查找…'])
      await vi.advanceTimersByTimeAsync(300)
      expect(SearchCustomerOptions).toHaveBeenCalledWith('zw')
      const first = answer
      await w.get('[data-test=customer-search]').setValue('ln')
      await vi.advanceTimersByTimeAsync(300)
      first([list[0]])  // the answer for "zw" comes late and is not shown
      answer([list[1], customer(9001, '黎宁', '15697531864')])
      await flushPromises()
      expect(options()).toEqual(['请选择客户', '李娜 · 13900000002 · KH-2026-0002', '黎宁 · 15697531864 · KH-2026-9001'])
      expect(w.emitted('update:modelValue')).toBeUndefined()
    } finally {
      vi.useRealTimers()
    }
  })
})
