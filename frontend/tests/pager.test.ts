import { describe, expect, it } from 'vitest'
import { mount } from '@vue/test-utils'
import Pagination from '../src/components/Pagination.vue'
import { pagerWindow } from '../src/lib/pager'

const labels = (w: ReturnType<typeof mount>) => w.findAll('button').map((b) => b.text())

describe('pager window', () => {
  it.each([
    [1, 12, [1, 2, 3, 4, 5]],
    [6, 12, [4, 5, 6, 7, 8]],
    [12, 12, [8, 9, 10, 11, 12]],
    [2, 3, [1, 2, 3]],
    [1, 0, [1]],
  ])('page %d of %d shows %j', (page, totalPage, pages) => {
    expect(pagerWindow(page, totalPage).pages).toEqual(pages)
  })

  it('with no pages shows button 1, both arrows disabled, and emits nothing', async () => {
    const w = mount(Pagination, { props: { page: 1, totalPage: 0, total: 0 } })
    expect(labels(w)).toEqual(['上一页', '1', '下一页'])
    const [prev, one, next] = w.findAll('button')
    expect(prev.attributes('disabled')).toBeDefined()
    expect(next.attributes('disabled')).toBeDefined()
    expect(one.classes()).toContain('on')
    await one.trigger('click')
    expect(w.emitted('change')).toBeUndefined()
  })

  it('emits the requested page, never the current one or one out of range', async () => {
    const w = mount(Pagination, { props: { page: 6, totalPage: 12 } })
    const byText = (t: string) => w.findAll('button').find((b) => b.text() === t)!
    await byText('上一页').trigger('click')
    await byText('下一页').trigger('click')
    await byText('8').trigger('click')
    await byText('6').trigger('click')
    expect(w.emitted('change')).toEqual([[5], [7], [8]])

    await w.setProps({ page: 12 })
    await byText('下一页').trigger('click')
    expect(w.emitted('change')).toHaveLength(3)
  })
})
